/*
 * Duplicates an instance's game folder and metadata under a new id. copy_instance checks both
 * ends, counts the files, reserves the destination directory and hands over to
 * stage_copied_game_files. That copies the tree into a staging directory inside the destination,
 * links the metadata files into place and renames the game folder last. A CopyContext travels
 * through the recursion and gathers progress counts and content hashes, which go to the content
 * store after the rename. Metadata is recorded as it is published, so that rollback_instance_copy
 * can undo it after a failure.
 */
#include "game/instance_files/copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <optional>

#include "game/download/verified_download.h"
#include "game/instance_archive/export_sources.h"
#include "game/instance_files/storage.h"
#include "game/modpack/dir_fd.h"
#include "game/modpack/instance_provider.h"
#include "game/norvale/instance_record.h"
#include "game/content_install/records.h"
#include "platform/dir_listing.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "records/json.h"

namespace vantor::game::instance_files {

namespace {

using instance_archive::KnownContentFile;
using launcher_state::InstanceProvider;
using platform::FileKind;

// The shortest time between two byte progress events of one file, so that fast copies do not flood
// the progress sink.
constexpr std::chrono::milliseconds kByteEventSpacing{100};
// No check of companion build signatures exists in this version; their instances are not
// copied rather than copied with an unverified build record.

std::unexpected<ErrorChain> cancelled() { return fail(ErrorChain(std::string(kCopyCancelled), ErrorKind::Cancelled)); }
Status check(const CancelFlag& cancel) {
  if (cancel.is_cancelled()) return cancelled();
  return {};
}

// Applies to names directly in the game folder. Counting and copying must both use it at depth 0,
// or the progress total would not match the files copied.
bool skipped_at_top(std::string_view name, bool include_worlds) {
  return name == "logs" || name == "screenshots" || name == "crash-reports" || (!include_worlds && name == "saves");
}

std::unexpected<ErrorChain> link_refused(const fs::path& path) {
  return fail(format_context("Instance copies do not follow symbolic links: {}", path));
}

// A copied file that belongs to a content folder, with the hash and size taken while its bytes
// went through.
struct CopiedContent {
  ContentKind kind;
  KnownContentFile file;
};

// State shared by the whole recursive copy. The flag and the sink are held by reference and must
// outlive it; source_root is the base for the relative paths used in progress details and content
// detection.
struct CopyContext {
  std::vector<CopiedContent> records;
  fs::path source_root;
  const CancelFlag& cancel;
  const ProgressSink& progress;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
};

// Counts the files to copy, before anything is created. A directory adds the count of its contents
// and nothing for itself: one file beside a folder of two gives 3. A symbolic link or too deep a
// nesting fails here already, while there is still nothing to undo.
Result<uint64_t> walk_instance_files(int dir_fd, const fs::path& dir, bool include_worlds, const CancelFlag& cancel,
                                     uint32_t depth) {
  VANTOR_TRY_VOID(check(cancel));
  if (depth > kMaxCopyDepth) return fail("Instance directory nesting is too deep");
  VANTOR_TRY(platform::DirListing listing,
             add_error_context(platform::DirListing::open(dir_fd), "Read source instance files"));
  uint64_t count = 0;
  for (;;) {
    VANTOR_TRY(std::optional<std::string> name, add_error_context(listing.next(), "Read source instance files"));
    if (!name) break;
    VANTOR_TRY_VOID(check(cancel));
    if (depth == 0 && skipped_at_top(*name, include_worlds)) continue;
    VANTOR_TRY(platform::FileStatus status, platform::file_status_at(dir_fd, *name));
    uint64_t add = 1;
    if (status.kind == FileKind::Symlink) return link_refused(dir / *name);
    if (status.kind == FileKind::Directory) {
      // Children are opened relative to the parent's descriptor, so renaming a folder higher up
      // does not lead the walk elsewhere.
      VANTOR_TRY(platform::UniqueFd child, platform::open_directory_at(dir_fd, *name));
      VANTOR_TRY(add, walk_instance_files(child.get(), dir / *name, include_worlds, cancel, depth + 1));
    }
    // Compares against the room left, because the sum itself would wrap around before it could be
    // tested.
    if (add > std::numeric_limits<uint64_t>::max() - count) return fail("Too many instance files to count");
    count += add;
  }
  return count;
}

// Content in the disabled folder is recognised by the path check but dropped here, so it is copied
// like other files, without a hash or a record.
std::optional<ContentKind> copied_content_kind(const fs::path& rel) {
  auto kind = instance_archive::content_kind_of_archive_path(rel.string());
  // The disabled-content folder is not a content folder for the listing cache.
  if (rel.string().starts_with(".vantor-disabled/")) return std::nullopt;
  return kind;
}

// Adds the overall file count to an event about a single file or step, so each event carries both
// levels of progress.
void send_file_event(const CopyContext& ctx, ProgressEvent event, const std::string& detail) {
  send_progress(ctx.progress, set_event_subprogress(set_event_detail(std::move(event), detail), "Instance files",
                                                    ctx.files_done, ctx.files_total));
}

// The staged copy of one source file beside its target, with its record when it is content.
Result<std::pair<platform::TempFile, std::optional<CopiedContent>>> copy_instance_files(
    int source_dir_fd, const std::string& name, const fs::path& source_path, const fs::path& target_dir,
    CopyContext& ctx) {
  // This status supplies the expected size and the identity that the opened file is compared with
  // below.
  VANTOR_TRY(platform::FileStatus status, platform::file_status_at(source_dir_fd, name));
  if (status.kind != FileKind::Regular) return fail("Copy source must be a regular file");
  VANTOR_TRY_VOID(check(ctx.cancel));
  const fs::path rel = source_path.lexically_relative(ctx.source_root);
  const std::string detail = display_path(rel);
  std::optional<CopiedContent> record;
  std::optional<download::RunningDigest> digest;
  // The hash is computed while copying and for content files alone, so these need no second read
  // and other files cost no hashing.
  if (auto kind = copied_content_kind(rel)) {
    record = CopiedContent{*kind, KnownContentFile{name, "", 0}};
    digest = download::RunningDigest::start(download::DigestKind::Sha512);
  }
  send_file_event(ctx, progress_transfer_event("Copying instance file…", 0, status.size), detail);
  VANTOR_TRY(platform::TempFile staged,
             add_error_context(platform::TempFile::create(target_dir, kCopyStagedFilePrefix), "Stage file import"));
  // O_NOFOLLOW refuses a symbolic link put in place since the status check, and O_NONBLOCK keeps
  // the open from hanging should the name now be a pipe.
  const int in_fd = ::openat(source_dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in_fd < 0) return fail_errno();
  platform::UniqueFd in(in_fd);
  VANTOR_TRY(platform::FileStatus opened, platform::file_status_fd(in.get()));
  // Device and inode together identify a file, so a different one swapped in under the same name
  // between the check and the open is refused.
  if (opened.kind != FileKind::Regular || opened.device != status.device || opened.inode != status.inode)
    return fail("Copy source must be a regular file");

  std::vector<char> buffer(kCopyChunkBytes);
  uint64_t copied = 0;
  bool first = true;
  auto last_event = std::chrono::steady_clock::now();
  for (;;) {
    // Checked before every chunk, so cancelling a large file takes effect without waiting for its
    // end.
    VANTOR_TRY_VOID(check(ctx.cancel));
    VANTOR_TRY(size_t n, add_error_context(platform::read_fd_some(in.get(), std::span<char>(buffer)), "Read copied file"));
    if (n == 0) break;
    const std::string_view bytes(buffer.data(), n);
    VANTOR_TRY_VOID(add_error_context(platform::write_fd_all(staged.fd(), bytes), "Copy file contents"));
    if (digest) download::update_digest(*digest, std::span<const char>(bytes.data(), bytes.size()));
    copied += n;
    const auto now = std::chrono::steady_clock::now();
    // The first chunk is reported at once, later ones when 100 ms have passed since the last
    // event. The event after the loop gives the final count whatever the spacing.
    if (first || now - last_event >= kByteEventSpacing) {
      send_file_event(ctx, progress_transfer_event("Copying instance file…", copied, status.size), detail);
      last_event = now;
      first = false;
    }
  }
  VANTOR_TRY_VOID(check(ctx.cancel));
  send_file_event(ctx, progress_transfer_event("Copying instance file…", copied, status.size), detail);
  VANTOR_TRY_VOID(check(ctx.cancel));
  // The data is flushed before the caller gives the file its final name, so the name does not
  // appear ahead of the contents.
  VANTOR_TRY_VOID(add_error_context(staged.sync(), "Flush copied file"));
  if (record) {
    record->file.sha512 = download::finish_digest_hex(*digest);
    // Takes the bytes actually copied, not the size from the status, so that size and hash
    // describe the same data even if the source changed meanwhile.
    record->file.size = copied;
  }
  return std::pair{std::move(staged), std::move(record)};
}

// Copies one directory level and recurses into folders. It repeats the depth, link and top-level
// checks of the counting walk, because the source can change between the two passes. The first
// error ends the copy and leaves the partial tree in staging.
Status copy_instance_tree(int source_fd, const fs::path& source, const fs::path& target, bool include_worlds,
                          uint32_t depth, CopyContext& ctx) {
  if (depth > kMaxCopyDepth) return fail("Instance directory nesting is too deep");
  VANTOR_TRY(platform::DirListing listing,
             add_error_context(platform::DirListing::open(source_fd), "Read source instance files"));
  for (;;) {
    VANTOR_TRY(std::optional<std::string> name, add_error_context(listing.next(), "Read source instance files"));
    if (!name) break;
    VANTOR_TRY_VOID(check(ctx.cancel));
    if (depth == 0 && skipped_at_top(*name, include_worlds)) continue;
    VANTOR_TRY(platform::FileStatus status, platform::file_status_at(source_fd, *name));
    const fs::path entry = source / *name;
    const fs::path target_path = target / *name;
    switch (status.kind) {
      case FileKind::Symlink:
        return link_refused(entry);
      case FileKind::Directory: {
        VANTOR_TRY_VOID(platform::create_dir(target_path));
        VANTOR_TRY(platform::UniqueFd child, platform::open_directory_at(source_fd, *name));
        VANTOR_TRY_VOID(copy_instance_tree(child.get(), entry, target_path, include_worlds, depth + 1, ctx));
        break;
      }
      case FileKind::Regular: {
        VANTOR_TRY(auto staged, copy_instance_files(source_fd, *name, entry, target, ctx));
        // The staged file takes its final name without replacing an existing one. The record and
        // the file count follow afterwards, so they cover files that are really in place.
        VANTOR_TRY_VOID(add_formatted_error_context(
            platform::placed(staged.first.persist_noclobber(target_path)),
            "Publish file without overwriting {}", target_path));
        if (staged.second) ctx.records.push_back(std::move(*staged.second));
        ++ctx.files_done;
        send_file_event(ctx, progress_count_event("Copying instance files…", ctx.files_done, ctx.files_total),
                        display_path(entry.lexically_relative(ctx.source_root)));
        break;
      }
      case FileKind::Other:
        // Sockets, pipes and devices have no contents that could be copied as a file, so they fail
        // the copy instead of being left out silently.
        return fail(format_context("Cannot copy a special file: {}", entry));
    }
  }
  return {};
}

// Writes the file in staging, flushes it, then hard-links it into the destination. The name
// therefore appears with complete contents, and linking fails if the name is taken. The staging
// directory lies inside the destination, which keeps both on one file system, as hard links
// require.
Status publish_metadata(const fs::path& staging, const fs::path& destination, const std::string& name,
                        const std::string& bytes, std::vector<PublishedMetadata>& published) {
  const fs::path staged = staging / name;
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(staged, O_WRONLY | O_CREAT | O_EXCL, 0644));
  VANTOR_TRY_VOID(platform::write_fd_all(fd.get(), bytes));
  VANTOR_TRY_VOID(platform::fsync_fd(fd.get()));
  VANTOR_TRY_VOID(add_error_context(platform::create_hard_link(staged, destination / name),
                                    "Publish copied " + name + " without overwriting"));
  // Recorded after the link succeeded, so rollback does not touch a file that this copy did not
  // create. The bytes are kept so that rollback can tell whether the file was changed.
  published.push_back(PublishedMetadata{name, bytes});
  return {};
}

// Does all the work inside the reserved destination. Metadata goes in before the game folder, so
// once "game" appears the instance is complete. The staging directory is local to this function
// and goes out of scope before the caller starts its rollback.
Status stage_copied_game_files(const fs::path& destination, const fs::path& source_game, bool include_worlds,
                               CopyContext& ctx, InstanceProvider provider, const fs::path& data_dir, uint64_t source,
                               std::vector<PublishedMetadata>& published, uint64_t destination_id,
                               instance_archive::InstanceContentStore& store,
                               const std::optional<norvale::Build>& build) {
  VANTOR_TRY(platform::TempDir staging,
             add_error_context(platform::TempDir::create(destination, kCopyStagingPrefix), "Stage copied game files"));
  const fs::path staged_game = staging.path() / "game";
  VANTOR_TRY_VOID(platform::create_dir(staged_game));
  VANTOR_TRY(platform::UniqueFd source_fd, platform::open_directory(source_game));
  VANTOR_TRY_VOID(copy_instance_tree(source_fd.get(), source_game, staged_game, include_worlds, 0, ctx));
  VANTOR_TRY_VOID(check(ctx.cancel));
  send_progress(ctx.progress, progress_stage_event("Preparing copied content metadata…", 0, 0));

  // The provider marker is written for every copy; the content index and the build record join it
  // when the source has them.
  std::vector<std::pair<std::string, std::string>> files = {
      {std::string(modpack::kInstanceProviderFileName),
       modpack::provider_marker_text(provider, records::JsonWriter::Layout::Pretty)}};
  // FTB instances get no content index in the copy, and an empty index is not written at all.
  if (provider != InstanceProvider::Ftb) {
    VANTOR_TRY(content_install::ContentIndex index, store.load_content_index(data_dir, source));
    if (!index.entries.empty())
      files.emplace_back(std::string(content_install::kContentIndexFileName), records::write_json_pretty(index));
  }
  if (build) files.emplace_back(std::string(kNorvaleBuildFileName), records::write_json_pretty(*build));
  for (const auto& [name, bytes] : files)
    VANTOR_TRY_VOID(publish_metadata(staging.path(), destination, name, bytes, published));

  // Gives a clear message when the folder already exists; the rename below refuses to replace as
  // well, which covers one that appears in between.
  VANTOR_TRY_VOID(check_copy_destination(destination / "game"));
  send_progress(ctx.progress, progress_stage_event("Publishing copied instance…", 0, 0));
  VANTOR_TRY_VOID(check(ctx.cancel));
  // This is the last step that can fail the copy. Whatever is added after it must not return an
  // error, because rollback removes metadata and an empty directory but not a published game
  // folder.
  VANTOR_TRY_VOID(add_error_context(platform::rename_noreplace(staged_game, destination / "game"),
                                    "Publish copied game files"));
  // The new instance's content is scanned kind by kind, with the names, hashes and sizes gathered
  // during the copy handed over as known. The result is not checked, so the scan does not affect
  // the outcome of the copy.
  for (ContentKind kind : {ContentKind::Mod, ContentKind::ResourcePack, ContentKind::Shader}) {
    std::vector<KnownContentFile> known;
    for (const CopiedContent& c : ctx.records)
      if (c.kind == kind) known.push_back(c.file);
    store.scan_installed_files(data_dir, destination_id, kind, known);
  }
  send_progress(ctx.progress, progress_count_event("Instance files copied", ctx.files_done, ctx.files_total));
  return {};
}

}  // namespace

// Succeeds when nothing is there. Anything else at the path, even an empty directory, counts as
// taken.
Status check_copy_destination(const fs::path& path) {
  VANTOR_TRY(platform::PathKind kind, add_error_context(platform::inspect_path(path), "Check destination"));
  if (kind == platform::PathKind::Absent) return {};
  return fail(format_context("Destination already exists; nothing was overwritten: {}", path));
}

// Removes the published metadata and then the destination directory, but leaves alone what was
// changed since or came from elsewhere. It carries on after a problem with one file and reports
// all of them joined by "; ". With any such problem the directory is kept.
Status rollback_instance_copy(const fs::path& destination, const std::vector<PublishedMetadata>& published) {
  std::vector<std::string> failures;
  for (const PublishedMetadata& file : published) {
    const fs::path path = destination / file.name;
    const std::string label = file.name == content_install::kContentIndexFileName ? "content index"
                              : file.name == kNorvaleBuildFileName           ? "companion build record"
                                                                             : "provider marker";
    const std::string kept = format_context("Copied {} changed; it was preserved at {}", label, path);
    auto status = platform::file_status(path, false);
    // A file that is already gone needs no undoing.
    if (!status && status.error().os_code() == ENOENT) continue;
    if (!status) {
      failures.push_back("Inspect copied metadata during rollback");
      continue;
    }
    // A different type or size already shows a change, so the contents are read and compared just
    // when both still match.
    if (status->kind != FileKind::Regular || status->size != file.bytes.size()) {
      failures.push_back(kept);
      continue;
    }
    auto bytes = platform::read_file_capped(path, file.bytes.size());
    if (!bytes) {
      failures.push_back(bytes.error().short_text());
      continue;
    }
    if (bytes->too_large || bytes->bytes != file.bytes) {
      failures.push_back(kept);
      continue;
    }
    if (::unlink(path.c_str()) != 0) failures.push_back("Remove unchanged copied metadata");
  }
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return fail(joined);
  }
  // rmdir removes empty directories alone, so files put there by others make it fail and stay
  // preserved. A directory that has already vanished counts as removed.
  if (::rmdir(destination.c_str()) != 0 && errno != ENOENT)
    return fail(ErrorChain::last_os_error().context(
        "Reserved destination contains foreign/changed files or could not be removed; it was preserved"));
  return {};
}

// Copies the source to the destination id. If the source has no storage, instance or game folder,
// it returns success and creates nothing. An occupied destination is an error even then, since it
// is checked before the source.
Status copy_instance(const fs::path& data_dir, uint64_t source, uint64_t destination, bool include_worlds,
                     const CancelFlag& cancel, const ProgressSink& progress,
                     instance_archive::InstanceContentStore& store,
                     launcher_state::NorvaleBuildCheck* builds) {
  VANTOR_TRY_VOID(check(cancel));
  if (source == destination) return fail("Cannot copy an instance onto itself");
  VANTOR_TRY(std::optional<fs::path> storage, resolve_instance_storage(data_dir));
  if (!storage) return {};
  VANTOR_TRY(std::optional<fs::path> instances, resolve_real_subdirectory(*storage, "instances"));
  if (!instances) return {};
  const fs::path target = *instances / std::to_string(destination);
  VANTOR_TRY_VOID(check_copy_destination(target));
  VANTOR_TRY(std::optional<fs::path> source_dir, resolve_real_subdirectory(*instances, std::to_string(source)));
  if (!source_dir) return {};
  VANTOR_TRY(std::optional<fs::path> source_game, resolve_real_subdirectory(*source_dir, "game"));
  if (!source_game) return {};
  // Provider and build record are read before anything is created, so an unreadable one fails
  // without a rollback.
  VANTOR_TRY(const InstanceProvider provider, modpack::read_instance_provider(data_dir, source));
  VANTOR_TRY(const std::optional<norvale::Build> build, norvale::read_norvale_instance_build(data_dir, source, builds));

  send_progress(progress, progress_stage_event("Counting instance files…", 0, 0));
  VANTOR_TRY(platform::UniqueFd game_fd, platform::open_directory(*source_game));
  VANTOR_TRY(const uint64_t total, walk_instance_files(game_fd.get(), *source_game, include_worlds, cancel, 0));
  VANTOR_TRY_VOID(check(cancel));
  send_progress(progress, set_event_subprogress(progress_count_event("Copying instance files…", 0, total),
                                                "Instance files", 0, total));
  // Creating the directory reserves the id. Failures up to here leave nothing behind; from here on
  // they go through the rollback below.
  VANTOR_TRY_VOID(add_error_context(platform::create_dir(target), "Reserve copied instance directory"));

  CopyContext ctx{{}, *source_game, cancel, progress, 0, total};
  std::vector<PublishedMetadata> published;
  auto staged = stage_copied_game_files(target, *source_game, include_worlds, ctx, provider, data_dir, source,
                                        published, destination, store, build);
  if (staged) return {};
  auto rolled_back = rollback_instance_copy(target, published);
  // After a complete rollback the caller gets the original error. Otherwise that error also gains
  // the rollback failure and the path, because files may remain there.
  if (rolled_back) return staged;
  ErrorChain error = std::move(staged).error();
  error.context(format_context("Rollback failed for {}: {}. Partial files may remain; inspect the destination before retrying",
                               target, rolled_back.error().full_text()));
  return fail(std::move(error));
}

}  // namespace vantor::game::instance_files
