/*
 * Walks an instance's game directory depth first and records the size and modification time of
 * each file an export takes. The recorded files are later reopened and compared with those records
 * before, during and after reading, so a file that changed in between ends the export with an
 * error. Hashing alone and writing into an archive share one read loop, which differs only in
 * whether a writer is passed. Collection has to come first, because the reads rely on the absolute
 * path and the record it produced.
 */
#include "game/instance_archive/export_selection.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "game/modpack/pack_paths.h"
#include "game/vantor/archive_rules.h"
#include "launcher_state/store/paths.h"
#include "platform/dir_listing.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "records/json_text.h"

namespace vantor::game::instance_archive {

namespace {

using platform::FileKind;

// Compared with the lower-cased first path component, so entries must be lower case and hold no
// slash. "Saves/world/level.dat" is skipped, while "config/cache/a.txt" is kept because its first
// component is "config".
constexpr std::array<std::string_view, 12> kMetadataSkipped = {
    "saves", "screenshots", "logs", "crash-reports", "server-resource-packs", "backups",
    "cache", "caches", ".cache", ".fabric", ".quilt", ".mixin.out"};
// Whole relative directory paths, compared with the prefix being walked in its original case.
constexpr std::array<std::string_view, 4> kPackFolders = {
    "resourcepacks", "shaderpacks", ".vantor-disabled/resourcepacks", ".vantor-disabled/shaderpacks"};

// One instance is passed by reference through the whole recursion, so the entry count and the file
// limit cover the complete tree and not a single directory.
struct Walk {
  ArchiveVariant variant;
  const CancelFlag& cancel;
  std::vector<ExportFileEntry>& files;
  uint64_t entries = 0;
};

// A negative time would wrap to a huge value in the unsigned record, so it is refused here.
Result<uint64_t> modified_seconds_of(const platform::FileStatus& status) {
  if (status.modified_seconds < 0) return fail("File modification time is before 1970");
  return static_cast<uint64_t>(status.modified_seconds);
}

// The sign is tested before the cast, so a time before 1970 can't match a record by wrapping. File
// kind, device and inode are not compared here; the opening code checks those itself.
bool matches_record(const platform::FileStatus& status, const ExportFileEntry& entry) {
  return status.size == entry.size && status.modified_seconds >= 0 &&
         static_cast<uint64_t>(status.modified_seconds) == entry.modified_seconds &&
         status.modified_nanoseconds == entry.modified_nanoseconds;
}

std::unexpected<ErrorChain> changed(const ExportFileEntry& entry) {
  return fail("Instance file changed during export: " + quoted_text(entry.relative_path));
}

// The game directory has depth 0 and an empty prefix, so directories down to depth 63 are read and
// one at depth 64 fails. Children are opened relative to dir_fd, while dir_path only builds the
// absolute path stored for the later read. Each level keeps its descriptor open during the
// recursion, so the depth limit also bounds open descriptors.
Status walk_export_directory(int dir_fd, const fs::path& dir_path, const std::string& prefix, uint32_t depth,
                             Walk& walk) {
  VANTOR_TRY_VOID(check_cancelled(walk.cancel));
  if (depth > kMaxExportDepth) return fail("Instance directory is nested too deeply");
  VANTOR_TRY(platform::DirListing listing, platform::DirListing::open(dir_fd));
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(walk.cancel));
    VANTOR_TRY(std::optional<std::string> name, listing.next());
    if (!name) break;
    // Counted before the filters, so skipped names use up the limit too.
    if (++walk.entries > kMaxExportDirectoryEntries) return fail("Instance directory has too many entries");
    if (!records::is_valid_utf8(*name)) return fail("Instance filenames must be valid UTF-8");
    const std::string rel = prefix.empty() ? *name : prefix + "/" + *name;
    const std::string lower = ascii_lower(rel);
    // Both skips come before the status call, so a link or special file under a skipped name does
    // not fail the export.
    if (is_content_cache_path(lower)) continue;
    if (walk.variant == ArchiveVariant::Metadata) {
      const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
      if (std::find(kMetadataSkipped.begin(), kMetadataSkipped.end(), first) != kMetadataSkipped.end()) continue;
    }
    VANTOR_TRY(platform::FileStatus status, platform::file_status_at(dir_fd, *name));
    const fs::path path = dir_path / *name;
    switch (status.kind) {
      case FileKind::Symlink:
        return fail("Cannot export symbolic links: " + quoted_text(rel));
      case FileKind::Directory: {
        // In a Metadata export a pack has to be a single file that can be downloaded again. For
        // "resourcepacks/Faithful" as a directory, prefix is "resourcepacks" and the export stops;
        // a Full export descends into it.
        if (walk.variant == ArchiveVariant::Metadata &&
            std::find(kPackFolders.begin(), kPackFolders.end(), prefix) != kPackFolders.end())
          return fail("Folder pack " + quoted_text(rel) + " has no downloadable archive. Use Full export.");
        VANTOR_TRY(platform::UniqueFd child, platform::open_directory_at(dir_fd, *name));
        VANTOR_TRY_VOID(walk_export_directory(child.get(), path, rel, depth + 1, walk));
        break;
      }
      case FileKind::Regular: {
        VANTOR_TRY_VOID(validate_archive_file_path(rel));
        if (walk.files.size() >= kMaxExportFiles) return fail("Instance has too many files to export");
        if (status.size > kMaxExportFileBytes) return fail("Instance file exceeds 2 GiB: " + quoted_text(rel));
        VANTOR_TRY(uint64_t seconds, modified_seconds_of(status));
        walk.files.push_back(ExportFileEntry{rel, path, seconds, status.modified_nanoseconds, status.size});
        break;
      }
      case FileKind::Other:
        return fail("Cannot export special files: " + quoted_text(rel));
    }
  }
  return {};
}

// With a null writer the bytes are only hashed; otherwise the same bytes go to the archive entry
// and into the digest, so the returned hash describes exactly what was written.
Result<std::string> verified_read(const ExportFileEntry& entry, ZipWriter* writer, const CancelFlag& cancel,
                                  const ExportReadContext& context) {
  VANTOR_TRY(platform::UniqueFd fd, open_unchanged_instance_file(entry));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  std::vector<char> buffer(kExportChunkBytes);
  VANTOR_TRY_VOID(check_cancelled(cancel));
  const std::string detail = lossy_utf8(entry.relative_path);
  uint64_t read = 0;
  for (;;) {
    VANTOR_TRY(size_t n, platform::read_fd_some(fd.get(), std::span<char>(buffer)));
    if (n == 0) break;
    read += n;
    // Tested before the write, so the archive entry never receives more than the recorded size,
    // and a file that keeps growing can't keep the loop running.
    if (read > entry.size) return fail("Instance file grew during export: " + quoted_text(entry.relative_path));
    const std::span<const char> bytes(buffer.data(), n);
    if (writer) VANTOR_TRY_VOID(writer->write(bytes));
    download::update_digest(digest, bytes);
    if (context.progress) {
      // Writing reports progress over the whole export, hashing over the current file. With 1000
      // bytes before this file and 200 read, writing shows 1200 of bytes_total and hashing shows
      // 200 of entry.size.
      ProgressEvent event =
          writer ? progress_transfer_event("Exporting instance…", context.bytes_before + read, context.bytes_total)
                 : progress_transfer_event("Verifying download references…", read, entry.size);
      event = set_event_subprogress(set_event_detail(std::move(event), detail),
                                    writer ? "Instance files" : "Exporting instance", context.position, context.count);
      send_progress(*context.progress, std::move(event));
    }
    VANTOR_TRY_VOID(check_cancelled(cancel));
  }
  // The size comparison catches a file that was cut short; the second status catches one rewritten
  // at the same length whose modification time moved.
  VANTOR_TRY(platform::FileStatus after, platform::file_status_fd(fd.get()));
  if (read != entry.size || !matches_record(after, entry)) return changed(entry);
  return download::finish_digest_hex(digest);
}

}  // namespace

Result<bool> require_real_directory(const fs::path& path) {
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(path));
  if (kind == platform::PathKind::Absent) return false;
  if (kind == platform::PathKind::Directory) return true;
  return fail(format_context("Expected a real directory: {}", path));
}

// Parents are checked before children, so a link or plain file anywhere in the chain is an error,
// while a missing level ends the check with false.
Result<bool> instance_game_dir_present(const fs::path& data_dir, uint64_t id) {
  const fs::path chain[] = {data_dir, launcher_state::instances_dir(data_dir), launcher_state::instance_dir(data_dir, id),
                            launcher_state::instance_game_dir(data_dir, id)};
  for (const fs::path& level : chain) {
    VANTOR_TRY(bool present, require_real_directory(level));
    if (!present) return false;
  }
  return true;
}

Result<std::vector<ExportFileEntry>> collect_export_files(const fs::path& game_dir, ArchiveVariant variant,
                                                          const CancelFlag& cancel) {
  std::vector<ExportFileEntry> files;
  Walk walk{variant, cancel, files};
  VANTOR_TRY(platform::UniqueFd root, platform::open_directory(game_dir));
  VANTOR_TRY_VOID(walk_export_directory(root.get(), game_dir, "", 0, walk));
  std::sort(files.begin(), files.end(),
            [](const ExportFileEntry& a, const ExportFileEntry& b) { return a.relative_path < b.relative_path; });
  std::set<std::string> paths;
  for (const ExportFileEntry& f : files) paths.insert(f.relative_path);
  VANTOR_TRY_VOID(modpack::check_file_directory_conflicts(paths));
  uint64_t total = 0;
  for (const ExportFileEntry& f : files) {
    // Subtracting from the maximum tests the sum without computing it, since an unsigned addition
    // would wrap unnoticed.
    if (f.size > std::numeric_limits<uint64_t>::max() - total) return fail("Instance size overflow");
    total += f.size;
  }
  if (total > kMaxExportTotalBytes) return fail("Instance exceeds the 16 GiB archive limit");
  return files;
}

// The path is examined before and after opening. Device and inode must agree between the two, so a
// different file put under the same name in between is rejected even if its size and time match
// the record.
Result<platform::UniqueFd> open_unchanged_instance_file(const ExportFileEntry& entry) {
  VANTOR_TRY(platform::FileStatus named, platform::file_status(entry.absolute_path, false));
  if (named.kind != FileKind::Regular || !matches_record(named, entry)) return changed(entry);
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(entry.absolute_path, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY(platform::FileStatus opened, platform::file_status_fd(fd.get()));
  if (opened.kind != FileKind::Regular || opened.device != named.device || opened.inode != named.inode ||
      !matches_record(opened, entry))
    return changed(entry);
  return fd;
}

Result<std::string> hash_export_content_file(const ExportFileEntry& entry, const CancelFlag& cancel,
                                             const ExportReadContext& context) {
  return verified_read(entry, nullptr, cancel, context);
}

Result<std::string> export_archive_file(const ExportFileEntry& entry, ZipWriter& writer, const CancelFlag& cancel,
                                        const ExportReadContext& context) {
  return verified_read(entry, &writer, cancel, context);
}

}  // namespace vantor::game::instance_archive
