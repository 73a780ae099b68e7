#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::java {

inline constexpr uint64_t kMaxRuntimeArchiveEntries = 150'000;
inline constexpr uint64_t kMaxRuntimeArchiveUnpackedBytes = 6ull * 1024 * 1024 * 1024;
inline constexpr uint64_t kMaxZipLinkTargetBytes = 16 * 1024;
inline constexpr size_t kTarReadBufferBytes = 32 * 1024;

// An entry name as a plain relative path: UTF-8, no root, no drive, no parent component.
Result<std::filesystem::path> check_runtime_archive_path(std::string_view name);

// The target of a link stored at `link_path`, resolved relative to the archive root: a
// symbolic link starts from its own directory, a hard link from the root.
Result<std::filesystem::path> check_runtime_link(const std::filesystem::path& link_path,
                                                 std::string_view target, bool hard);

// Unpacks a ZIP (`is_zip`) or gzip-compressed tar archive into the existing directory
// `destination`, treating the archive as hostile. Nothing is removed on failure; the caller
// discards the destination.
Status extract_runtime_archive(const CancelFlag& cancel, const std::filesystem::path& archive,
                               const std::filesystem::path& destination, bool is_zip);

}  // namespace vantor::game::java
