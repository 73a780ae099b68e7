#pragma once

// The managed content index of an instance, `content-index.json` in its storage directory:
// which Modrinth project and version each file the launcher placed came from, and the SHA-512
// the file had then. Files without an entry are the user's own and are never replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_install/index_entry.h"
#include "game/content_kind.h"

namespace vantor::records {
class JsonWriter;
}

namespace vantor::game::content_install {

// Parses and validates the bytes of an index document.
Result<ContentIndex> parse_content_index(std::string_view bytes);
// A file anywhere (the probe reads one by path): at most 8 MiB, not a link or directory.
Result<ContentIndex> read_content_index_file(const fs::path& file);
// content-index.json of a storage directory; a missing file is the empty index.
Result<ContentIndex> read_content_index(const fs::path& storage);
// The instance's index; an instance without storage has the empty index.
Result<ContentIndex> load_content_index(const fs::path& data_dir, uint64_t instance_id);

// The first rule the index breaks.
Status validate_content_index(const ContentIndex& index);

// The index as one JSON value into any writer (the modpack import writes it this way).
void serialize_content_index(records::JsonWriter& writer, const ContentIndex& index);
// The written form, two-space indented, with its final line feed; refused when the text
// would not fit the limit.
Result<std::string> content_index_document(const ContentIndex& index);
// Writes the written form into an open file.
Status write_content_index(int fd, const ContentIndex& index);
// Validates, then replaces content-index.json of the storage through a flushed temporary
// file; on failure the previous file stays and no temporary is left.
Status save_content_index(const fs::path& storage, const ContentIndex& index);

// 1 to 64 ASCII letters or digits, else "Invalid Modrinth identifier".
Status check_managed_id(std::string_view text);
// An https address on the Modrinth CDN with a path below /data/, no credentials, port other
// than 443, query or fragment, and at most 8192 bytes.
bool is_safe_download_source(std::string_view text);

// Queries, each a scan of the entries in order.
const InstalledContent* find_entry_by_project(const ContentIndex& index, ContentKind kind,
                                              std::string_view project_id);
const InstalledContent* find_entry_by_filename(const ContentIndex& index, ContentKind kind,
                                               std::string_view filename);
// An entry of the kind with this file name that belongs to another project.
const InstalledContent* find_filename_owner_other_than(const ContentIndex& index, ContentKind kind,
                                                       std::string_view filename,
                                                       std::string_view project_id);
bool index_has_filename(const ContentIndex& index, ContentKind kind, std::string_view filename);
bool index_has_project(const ContentIndex& index, ContentKind kind, std::string_view project_id);

}  // namespace vantor::game::content_install
