#pragma once

// The writer and reader of the companion's own state documents (install receipts, native
// build records, registry receipts, the launcher tool's instance list): pretty JSON published
// whole, read back with a regular-file check and a size cap.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "records/json.h"

namespace vantor::game::norvale {

inline constexpr uint64_t kMaxMetadataBytes = 8388608;  // 8 MiB
inline constexpr std::string_view kMetadataTempPrefix = ".tmp";
inline constexpr std::string_view kMissingParentDirectory = "Missing parent directory";
inline constexpr std::string_view kMetadataTooLarge = "Norvale metadata is too large";

// Publishes bytes already in the written form: the directory is created, the bytes go into a
// `.tmp` file beside the target that is flushed before the rename and the directory after it
// (a power cut must not leave an empty document). On failure the old target stays and no
// temporary remains. A rename that landed is success even when the directory flush fails.
Status publish_metadata_bytes(const std::filesystem::path& target, std::string_view bytes);

// The record (or generic JSON value) pretty-printed: two spaces a level, no final line feed.
template <class T>
Status write_metadata_atomically(const std::filesystem::path& target, const T& record) {
  return publish_metadata_bytes(target, records::write_json_pretty(record));
}

// The bytes of a regular file of at most 8 MiB; a link or directory at the path itself is
// refused with "Expected a regular file: <path>".
Result<std::string> read_metadata_bytes(const std::filesystem::path& path);

template <class T>
Result<T> read_norvale_json(const std::filesystem::path& path) {
  VANTOR_TRY(const std::string bytes, read_metadata_bytes(path));
  return records::read_json_document<T>(bytes);
}

}  // namespace vantor::game::norvale
