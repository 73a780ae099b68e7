#pragma once

// Where managed content lives: the instance storage (instances/<id> of the data directory),
// its game directory and the content folders. Every level is inspected without following
// links, so a planted link never carries a read or write elsewhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_install/index_entry.h"
#include "game/content_kind.h"

namespace vantor::game::content_install {

// The instance storage directory; none when a level is missing and `create` is false.
Result<std::optional<fs::path>> locate_content_storage(const fs::path& data_dir,
                                                       uint64_t instance_id, bool create);
// parent/name when it is a real directory; none when missing and `create` is false. Creates
// that one level only.
Result<std::optional<fs::path>> content_subdirectory(const fs::path& parent, std::string_view name,
                                                     bool create);
// storage/game/<kind's folder>.
Result<std::optional<fs::path>> content_directory(const fs::path& storage, ContentKind kind,
                                                  bool create);
// False when nothing is there, true for a regular file; a directory or link is refused.
Result<bool> regular_file_exists(const fs::path& path);

// SHA-512 of everything from the descriptor's position on, read in 64 KiB chunks.
Result<std::string> hash_file_descriptor(int fd);
// The file's SHA-512 in lower-case hexadecimal.
Result<std::string> hash_managed_file(const fs::path& path);

struct ManagedFileLocation {
  fs::path path;
  bool enabled = true;
  friend bool operator==(const ManagedFileLocation&, const ManagedFileLocation&) = default;
};
// The entry's file under its active or disabled name; none when neither is there.
Result<std::optional<ManagedFileLocation>> locate_managed_file(const fs::path& storage,
                                                               const InstalledContent& entry);

}  // namespace vantor::game::content_install
