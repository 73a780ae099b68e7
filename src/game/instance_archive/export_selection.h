#pragma once

// Which files of an instance's game directory an export takes, and the read of a taken file
// that proves it is still the file that was recorded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/instance_archive/records.h"
#include "game/transfers.h"
#include "game/zip_writer.h"
#include "platform/files.h"

namespace vantor::game::instance_archive {

namespace fs = std::filesystem;

inline constexpr uint64_t kMaxExportDirectoryEntries = 100000;
inline constexpr uint32_t kMaxExportDepth = 63;
inline constexpr size_t kMaxExportFiles = 19999;
inline constexpr uint64_t kMaxExportFileBytes = 2147483648ull;
inline constexpr uint64_t kMaxExportTotalBytes = 17179869184ull;
inline constexpr size_t kExportChunkBytes = 64 * 1024;

struct ExportFileEntry {
  std::string relative_path;
  fs::path absolute_path;
  uint64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  uint64_t size = 0;
  friend bool operator==(const ExportFileEntry&, const ExportFileEntry&) = default;
};

// False when nothing is at the path, true for a directory that is not a link, else "Expected a
// real directory: {}".
Result<bool> require_real_directory(const fs::path& path);
// The data directory, instances, the instance directory and its game directory, in order:
// false at the first that is absent.
Result<bool> instance_game_dir_present(const fs::path& data_dir, uint64_t id);

// Every taken file, sorted by relative path in byte order.
Result<std::vector<ExportFileEntry>> collect_export_files(const fs::path& game_dir, ArchiveVariant variant,
                                                          const CancelFlag& cancel);

// The recorded file opened for reading while it still matches its record (the same file, size
// and modification time), never through a link and never waiting on a FIFO.
Result<platform::UniqueFd> open_unchanged_instance_file(const ExportFileEntry& entry);

// Where one file stands in the whole export, for its progress events.
struct ExportReadContext {
  const ProgressSink* progress = nullptr;
  uint64_t position = 0;      // of the file in the selection, from 0
  uint64_t count = 0;         // files in the selection
  uint64_t bytes_before = 0;  // recorded sizes of the files before this one
  uint64_t bytes_total = 0;   // recorded sizes of all files
};

// SHA-512 (lower-case hex) of a content file of a Metadata export.
Result<std::string> hash_export_content_file(const ExportFileEntry& entry, const CancelFlag& cancel,
                                             const ExportReadContext& context);
// The same while writing the bytes into the archive entry the caller began.
Result<std::string> export_archive_file(const ExportFileEntry& entry, ZipWriter& writer, const CancelFlag& cancel,
                                        const ExportReadContext& context);

}  // namespace vantor::game::instance_archive
