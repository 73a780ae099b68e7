#pragma once

// "Copy instance": the source's game files and metadata are staged inside a destination
// directory the copy reserves itself, then published without replacing anything. A failure
// removes only what the copy wrote and what is still exactly as it wrote it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/instance_archive/content_store.h"
#include "game/reserved_names.h"
#include "game/transfers.h"

namespace vantor::launcher_state {
class NorvaleBuildCheck;
}

namespace vantor::game::instance_files {

namespace fs = std::filesystem;

inline constexpr std::string_view kCopyCancelled = "Instance copy cancelled";
using game::kCopyStagingPrefix;
inline constexpr std::string_view kCopyStagedFilePrefix = kRoleTempPrefix;
inline constexpr uint32_t kMaxCopyDepth = 63;
inline constexpr size_t kCopyChunkBytes = 64 * 1024;

// A metadata file the copy published, with the exact bytes it wrote.
struct PublishedMetadata {
  std::string name;
  std::string bytes;
};

// Nothing at the path, else "Destination already exists; nothing was overwritten: {}".
Status check_copy_destination(const fs::path& path);

// Removes each published metadata file that still holds its bytes, then the destination when
// it is empty; anything changed or foreign is preserved and named.
Status rollback_instance_copy(const fs::path& destination, const std::vector<PublishedMetadata>& published);

// Succeeds without doing anything when the storage, `instances`, the source or its game
// directory is missing. A companion source's build record is checked with `builds` (the keys
// built into the launcher when null) and published into the copy with the other metadata.
Status copy_instance(const fs::path& data_dir, uint64_t source, uint64_t destination, bool include_worlds,
                     const CancelFlag& cancel, const ProgressSink& progress,
                     instance_archive::InstanceContentStore& store,
                     launcher_state::NorvaleBuildCheck* builds = nullptr);

}  // namespace vantor::game::instance_files
