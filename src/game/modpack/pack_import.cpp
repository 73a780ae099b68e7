/*
 * Builds a new instance from a prepared pack. Downloads and overrides are gathered in a staging
 * directory and described in one map keyed by pack path; the content index, the receipt and the
 * publishing loop all draw on that map. Publishing hard-links staged files into a freshly made
 * instance directory and notes each step in a guard, which undoes them unless the import commits.
 * The order is fixed: lock, instance directory, staging, publishing, removal of the staging
 * marker, commit. After the commit, process-wide hooks tell the content module about the new
 * files.
 */
#include "game/modpack/pack_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/ascii.h"
#include "game/content_install/records.h"
#include "game/download/network_settings.h"
#include "game/download/pool.h"
#include "game/download/verified_download.h"
#include "game/modpack/dir_fd.h"
#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/pack_trust.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/zip_guard.h"
#include "launcher_state/store/paths.h"
#include "platform/faults.h"
#include "platform/file_inspection.h"
#include "records/json.h"

namespace vantor::game::modpack {
namespace fs = std::filesystem;
using content_install::ContentIndex;
using content_install::InstalledContent;
using content_install::kContentIndexFileName;
using launcher_state::InstanceProvider;
}  // namespace vantor::game::modpack

namespace vantor::game::modpack {

namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
ImportContentHooks& hooks_slot() {
  static ImportContentHooks hooks;
  return hooks;
}
// Returns a copy taken under the lock, so callers run the hooks without holding the mutex and a
// hook may itself call set_import_content_hooks.
ImportContentHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

// A null flag means the import cannot be cancelled. The result refers into the shared flag, so it
// must not outlive the caller's pointer.
const CancelFlag& flag_of(const SharedCancelFlag& cancel) {
  return cancel ? *cancel : never_cancelled();
}

Result<uint64_t> size_of_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_errno();
  return static_cast<uint64_t>(st.st_size);
}

// O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging if a
// FIFO has taken the name. The name is copied because openat needs a terminated string.
Result<platform::UniqueFd> open_read_at(int dir, std::string_view name) {
  const std::string n(name);
  const int fd = ::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return platform::UniqueFd(fd);
}

// Opens the directory of `rel` below `root` without creating anything.
Result<platform::UniqueFd> open_parent_chain(int root, std::string_view rel_dir) {
  // The walk starts on a duplicate, so replacing `current` never closes the caller's descriptor.
  // With an empty `rel_dir` the duplicate of the root itself is returned.
  platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return fail_errno();
  size_t start = 0;
  // Opens one component at a time, each relative to the one before: "game/mods" opens "game" below
  // the root, then "mods" below that.
  while (start < rel_dir.size()) {
    size_t end = rel_dir.find('/', start);
    if (end == std::string_view::npos) end = rel_dir.size();
    VANTOR_TRY(platform::UniqueFd next, open_dir_at(current.get(), rel_dir.substr(start, end - start)));
    current = std::move(next);
    start = end + 1;
  }
  return current;
}

// Works on a duplicate because closedir closes the descriptor it was given. The duplicate shares
// its read position with the original, hence the rewind before reading.
Result<bool> directory_is_empty(int dir_fd) {
  const int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return fail_errno();
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return fail_errno();
  }
  ::rewinddir(d);
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    empty = false;
    break;
  }
  // Saved before closedir can change it. It matters only when no entry was seen, since one entry
  // already proves the directory is not empty.
  const int err = errno;
  ::closedir(d);
  if (err != 0 && empty) return fail_os(err);
  return empty;
}

// With `flush` false the text is written but not synced, which suits callers that sync later or do
// not need the file to survive a crash.
Status write_staged_document(int dir_fd, std::string_view name, std::string_view text,
                             bool flush) {
  VANTOR_TRY(platform::UniqueFd fd, create_file_at(dir_fd, name, true));
  VANTOR_TRY_VOID(platform::write_fd_all(fd.get(), text));
  return flush ? platform::fsync_fd(fd.get()) : Status{};
}

// Members are destroyed in reverse order, so both descriptors are closed before the temporary
// directory object goes away.
struct StagingDir {
  std::optional<platform::TempDir> dir;
  platform::UniqueFd fd;
  platform::UniqueFd game_fd;
};

}  // namespace

// Accepts exactly one folder and one file name, where the folder belongs to a content kind:
// "a/b/c", "/b" and "a/" all give nullopt.
std::optional<ContentPath> classify_content_path(std::string_view path) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 || path.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view dir = path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  const auto* kind_it = std::find_if(kAllContentKinds.begin(), kAllContentKinds.end(),
                                     [&](ContentKind k) { return content_kind_folder(k) == dir; });
  if (kind_it == kAllContentKinds.end()) return std::nullopt;
  const ContentKind kind = *kind_it;
  bool enabled = true;
  // The suffix is nine characters and is matched case-sensitively: "foo.jar.disabled" becomes
  // "foo.jar" with enabled false. A name that is just ".disabled" becomes empty and is refused by
  // the length check below.
  if (name.size() >= 9 && name.ends_with(".disabled")) {
    name.remove_suffix(9);
    enabled = false;
  }
  const std::string_view ext = content_kind_extension(kind);
  // Only the extension is compared without regard to case; the returned name keeps its original
  // spelling.
  if (name.size() <= 3 || name.size() < ext.size() || ascii_lower(name.substr(name.size() - ext.size())) != ext)
    return std::nullopt;
  return ContentPath{std::string(name), kind, enabled};
}

ContentIndex build_import_content_index(const std::map<std::string, ReceiptFile>& files) {
  // Counts files by kind and by name without the ".disabled" suffix. If "foo.jar" and
  // "foo.jar.disabled" of one kind both carry project and version ids, the count is 2 and neither
  // gets an entry, as one name could not tell them apart.
  std::map<std::pair<ContentKind, std::string>, int> counts;
  for (const auto& [path, f] : files) {
    auto c = classify_content_path(path);
    if (c && f.project_id && f.version_id) ++counts[{c->kind, c->file_name}];
  }
  ContentIndex index;
  for (const auto& [path, f] : files) {
    // Files past the limit get no index entry, but they remain in `files` and so are still
    // published and listed in the receipt.
    if (index.entries.size() >= kMaxImportContentEntries) break;
    auto c = classify_content_path(path);
    if (!c || !f.project_id || !f.version_id || counts[{c->kind, c->file_name}] != 1) continue;
    InstalledContent entry;
    entry.kind = c->kind;
    entry.filename = c->file_name;
    entry.project_id = *f.project_id;
    entry.version_id = *f.version_id;
    entry.sha512 = f.sha512;
    entry.enabled = c->enabled;
    // Only the first download address is kept; a file without one gets an empty string.
    entry.download_url = f.downloads.empty() ? std::string() : f.downloads.front();
    index.entries.push_back(std::move(entry));
  }
  return index;
}

void set_import_content_hooks(ImportContentHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}

// Does nothing while no listing hook is set. The hooks are copied once, so all kinds are listed
// through the same hook even if it is replaced meanwhile.
void prime_instance_content_listing(const fs::path& data_dir, uint64_t instance_id) {
  const ImportContentHooks hooks = current_hooks();
  if (!hooks.list_instance_content) return;
  for (ContentKind kind : kAllContentKinds)
    hooks.list_instance_content(data_dir, instance_id, kind);
}

// Only the absent case creates anything; a link or a file at the path is left untouched and
// reported.
Status ensure_real_directory(const fs::path& path) {
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(path));
  if (kind == platform::PathKind::Absent)
    return add_formatted_error_context(platform::create_dir(path), "Create {}", path);
  if (kind != platform::PathKind::Directory)
    return fail(format_context("Expected a real directory, not a link or file: {}", path));
  return {};
}

// Takes ownership of both descriptors. The instance directory must have been created by this
// import, because a rollback tries to remove it.
PublishGuard::PublishGuard(platform::UniqueFd instances_fd, std::string instance_name,
                           platform::UniqueFd instance_fd)
    : instances_fd_(std::move(instances_fd)),
      instance_name_(std::move(instance_name)),
      instance_fd_(std::move(instance_fd)) {}

PublishGuard::~PublishGuard() {
  if (!committed_) rollback();
}

// Compares whole paths, so callers must use the same form as when recording: relative to the
// instance, with no trailing slash.
bool PublishGuard::created(std::string_view rel_dir) const {
  for (const auto& c : created_)
    if (c == rel_dir) return true;
  return false;
}

// Undoes the import newest step first and skips whatever it cannot open, recognise or remove,
// since a destructor has nobody to report to. A file goes only if it is still a regular file with
// the recorded size and digest. Directories are removed with AT_REMOVEDIR, which fails on a
// directory that is not empty, so anything put there by others survives together with its parents.
void PublishGuard::rollback() {
  for (auto it = published_.rbegin(); it != published_.rend(); ++it) {
    const auto [dir_part, name] = split_parent(it->rel);
    auto parent = open_parent_chain(instance_fd_.get(), dir_part);
    if (!parent) continue;
    const std::string n(name);
    struct stat st{};
    if (::fstatat(parent->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != it->size)
      continue;
    auto fd = open_read_at(parent->get(), name);
    if (!fd) continue;
    // Uses the flag that is never cancelled: a rollback often runs because the user cancelled, and
    // the import's own flag would stop the hashing and leave the files behind.
    auto sha = hash_fd_cancellable(fd->get(), never_cancelled());
    if (!sha || !ascii_iequals(*sha, it->sha512)) continue;
    ::unlinkat(parent->get(), n.c_str(), 0);
  }
  // Parents are recorded before their children, so the reverse order removes "game/mods" before
  // "game".
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    const auto [dir_part, name] = split_parent(*it);
    auto parent = open_parent_chain(instance_fd_.get(), dir_part);
    if (!parent) continue;
    ::unlinkat(parent->get(), std::string(name).c_str(), AT_REMOVEDIR);
  }
  ::unlinkat(instances_fd_.get(), instance_name_.c_str(), AT_REMOVEDIR);
}

// Each missing parent directory is created and recorded, then the staged file is linked under its
// final name. On failure the steps already recorded stay in the guard for its rollback.
Status publish_staged_file(PublishGuard& guard, int staged_root_fd, std::string_view staged_rel,
                           std::string_view dest_rel, std::string sha512, uint64_t size) {
  if (dest_rel.empty() || dest_rel.front() == '/' || !validate_archive_relative_path(dest_rel))
    return fail(format_context("Destination lies outside the instance directory: {}", quoted_text(dest_rel)));
  const auto [dest_dir, dest_name] = split_parent(dest_rel);
  platform::UniqueFd parent(::fcntl(guard.instance_fd(), F_DUPFD_CLOEXEC, 0));
  if (!parent.valid()) return fail_errno();
  size_t start = 0;
  while (start < dest_dir.size()) {
    size_t end = dest_dir.find('/', start);
    if (end == std::string_view::npos) end = dest_dir.size();
    const std::string rel(dest_dir.substr(0, end));
    const std::string part(dest_dir.substr(start, end - start));
    // A directory not recorded by this import must be new: if mkdirat finds it already there,
    // somebody else made it and the import fails. For "game/mods/a.jar" the loop checks "game",
    // then "game/mods"; a second file in that folder finds both recorded and only opens them.
    if (!guard.created(rel)) {
      int code = platform::faults::take(platform::FaultPoint::CreateDir);
      if (code == 0 && ::mkdirat(parent.get(), part.c_str(), kPackDirMode) != 0) code = errno;
      if (code != 0)
        return fail(ErrorChain::os(code).context(
            format_context("Destination was modified during import: {}", quoted_text(rel))));
      // Recorded before the directory is opened, so a failing open still leaves it to the
      // rollback.
      guard.record_created(rel);
    }
    VANTOR_TRY(platform::UniqueFd next, open_dir_at(parent.get(), part));
    parent = std::move(next);
    start = end + 1;
  }
  const auto [staged_dir, staged_name] = split_parent(staged_rel);
  VANTOR_TRY(platform::UniqueFd staged_parent, open_parent_chain(staged_root_fd, staged_dir));
  int code = platform::faults::take(platform::FaultPoint::HardLink);
  // linkat fails with EEXIST when the destination name is taken, so an existing file is not
  // replaced. Both names must lie on one file system.
  if (code == 0 && ::linkat(staged_parent.get(), std::string(staged_name).c_str(), parent.get(),
                            std::string(dest_name).c_str(), 0) != 0)
    code = errno;
  if (code != 0)
    return fail(ErrorChain::os(code).context(format_context(
        "Publish new modpack file {} (filesystem must support hard links)", quoted_text(dest_rel))));
  // Recorded only after the link exists. The digest and size are the caller's and must describe
  // the staged bytes, or a rollback would not recognise the file and would leave it.
  guard.record_published(std::string(dest_rel), std::move(sha512), size);
  return {};
}

// An archive profile decides first, then the FTB mark; anything else, including a pack without a
// snapshot, counts as Modrinth.
launcher_state::InstanceProvider imported_pack_provider(const PreparedPack& pack) {
  if (pack.snapshot && pack.snapshot->archive_profile) return pack.snapshot->archive_profile->provider;
  if (pack.snapshot && pack.snapshot->ftb_pack) return InstanceProvider::Ftb;
  return InstanceProvider::Modrinth;
}

// A return before the commit leaves the undoing to the destructors of the guard and the staging
// directory. The instance id must not be zero, and no directory may exist for it yet.
Status import_prepared_pack(const PreparedPack& pack, const fs::path& data_dir, uint64_t instance_id,
                            const std::set<std::string>& selected_optional, const SharedCancelFlag& cancel,
                            const ProgressSink& progress, const PackDownloadContext& context) {
  const CancelFlag& flag = flag_of(cancel);
  VANTOR_TRY_VOID(check_cancelled(flag));
  if (instance_id == 0) return fail("Invalid instance ID");
  if (!pack.snapshot) return fail("Prepared modpack snapshot was modified");
  const PackSnapshot& snap = *pack.snapshot;
  const Index& index = snap.index;
  // Each selected path must name an index file that is optional on the client. Selecting a
  // required file is refused too, not ignored.
  for (const std::string& path : selected_optional) {
    bool known = false;
    for (const IndexFile& f : index.files)
      known = known || (f.path == path && f.env && f.env->client == SideSupport::Optional);
    if (!known) return fail("Unknown optional modpack file");
  }

  send_progress(progress, progress_stage_event("Checking prepared pack integrity", 0, 0));
  // The overrides are later read through this same descriptor, so the bytes hashed here come from
  // the file that is extracted, even if the path is replaced in between.
  VANTOR_TRY(platform::UniqueFd archive_fd, platform::open_nofollow(snap.archive_path, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY(std::string archive_sha, hash_fd_cancellable(archive_fd.get(), flag));
  if (archive_sha != snap.archive_sha512) return fail("Prepared modpack snapshot was modified");

  // stat follows links, so a data directory that is a link to an existing directory skips the
  // creation and is then refused by ensure_real_directory.
  if (struct stat st{}; ::stat(data_dir.c_str(), &st) != 0) VANTOR_TRY_VOID(platform::create_dirs(data_dir));
  VANTOR_TRY_VOID(ensure_real_directory(data_dir));
  const fs::path instances = launcher_state::instances_dir(data_dir);
  VANTOR_TRY_VOID(ensure_real_directory(instances));
  VANTOR_TRY(platform::UniqueFd instances_fd, platform::open_nofollow(instances, O_RDONLY | O_DIRECTORY));

  // Declared before the guard and the staging directory, so it is destroyed after both and a
  // rollback still runs under the lock.
  VANTOR_TRY(PackImportLock lock, PackImportLock::acquire(instances_fd.get(), instances));

  const std::string instance_name = std::to_string(instance_id);
  // mkdirat both tests and creates in one step, so two imports cannot both get the same instance
  // directory.
  if (int code = platform::faults::take(platform::FaultPoint::CreateDir); code != 0 ||
      ::mkdirat(instances_fd.get(), instance_name.c_str(), kPackDirMode) != 0) {
    ErrorChain e = code ? ErrorChain::os(code) : ErrorChain::last_os_error();
    return fail(std::move(e).context("Destination instance already exists; nothing was replaced."));
  }
  // The guard does not exist yet, so a failure here has to remove the new directory by hand.
  auto instance_fd = open_dir_at(instances_fd.get(), instance_name);
  if (!instance_fd) {
    ::unlinkat(instances_fd.get(), instance_name.c_str(), AT_REMOVEDIR);
    return fail(std::move(instance_fd.error()));
  }
  platform::UniqueFd guard_instances(::fcntl(instances_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!guard_instances.valid()) return fail_errno();
  // From here on, a return before commit() rolls back what was published and removes the instance
  // directory if it is then empty.
  PublishGuard guard(std::move(guard_instances), instance_name, std::move(*instance_fd));

  StagingDir staging;
  {
    // Staging lies inside `instances` so that it shares a file system with the instance, which
    // hard links require. Its "game" folder mirrors the instance's, so a file has the same
    // relative path on both sides.
    VANTOR_TRY(platform::TempDir dir, platform::TempDir::create(instances, kPackStagePrefix));
    staging.dir.emplace(std::move(dir));
    VANTOR_TRY(staging.fd, platform::open_nofollow(staging.dir->path(), O_RDONLY | O_DIRECTORY));
    if (::mkdirat(staging.fd.get(), "game", kPackDirMode) != 0) return fail_errno();
    VANTOR_TRY(staging.game_fd, open_dir_at(staging.fd.get(), "game"));
    // Names the folder this import publishes into, for the next import to walk back should
    // this one be killed before it commits.
    VANTOR_TRY_VOID(write_staged_document(staging.fd.get(), kPackStageInstanceMarker, instance_name,
                                          false));
  }

  // Downloads.
  std::map<std::string, ReceiptFile> files;
  std::vector<IndexFile> downloads;
  for (const IndexFile& f : index.files) {
    // A file without an environment entry counts as required. Optional files that were not
    // selected, and files the client does not support, are skipped here and so do not reach the
    // receipt through the downloads.
    const SideSupport client = f.env ? f.env->client : SideSupport::Required;
    if (client == SideSupport::Required || (client == SideSupport::Optional && selected_optional.count(f.path)))
      downloads.push_back(f);
  }
  std::vector<TransferEntry> entries;
  for (const auto& f : downloads) entries.push_back(TransferEntry{f.path, f.file_size});
  TransferGroup group = begin_transfer_group("Downloading modpack files", entries, progress);
  const int game_fd = staging.game_fd.get();
  // One slot per download, each written only by the worker that took it.
  std::vector<std::optional<fs::path>> in_place(downloads.size());
  auto pooled = download::run_download_pool(
      std::span<const IndexFile>(downloads), download::configured_download_concurrency(), cancel,
      [&](size_t i, const IndexFile& f, const CancelFlag&) {
        return download_pack_item(i, f, group, game_fd, context.client, pack, cancel,
                                  &context.local_sources,
                                  context.left_in_place ? &in_place[i] : nullptr);
      });
  // The group is told whether the stop was a cancellation or a failure before the pool's error is
  // passed on.
  if (!pooled) {
    stop_transfer_group(group, flag.is_cancelled());
    return fail(std::move(pooled.error()));
  }
  std::map<std::string, fs::path> unstaged;
  // Result i belongs to download i, which is what ties it to its in_place slot.
  for (size_t i = 0; i < pooled->size(); ++i) {
    ReceiptFile& r = (*pooled)[i];
    if (in_place[i]) unstaged[r.path] = std::move(*in_place[i]);
    files[r.path] = std::move(r);
  }
  const ProgressSink events = transfer_group_snapshot(group);

  // Overrides.
  VANTOR_TRY(BoundedZip zip, open_bounded_zip_fd(archive_fd.get(), cancel, snap.archive_profile.has_value()));
  const uint64_t n = snap.overrides.size();
  std::vector<char> buffer(kImportCopyChunkBytes);
  for (uint64_t i = 0; i < n; ++i) {
    const OverrideEntry& o = snap.overrides[i];
    VANTOR_TRY_VOID(check_cancelled(flag));
    send_progress(events, set_event_detail(progress_count_event("Extracting pack overrides", i, n), o.path));
    const auto [dir_part, name] = split_parent(o.path);
    VANTOR_TRY(platform::UniqueFd dir, make_dirs_at(game_fd, dir_part));
    struct stat st{};
    // The name is already present although no file was recorded under this exact path, for example
    // "mods/A.jar" after "mods/a.jar" on a file system that ignores case. A path that is in
    // `files` is a download the override may replace.
    if (::fstatat(dir.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !files.count(o.path))
      return fail("Override aliases a different existing pack path: " + quoted_text(o.path));
    VANTOR_TRY(platform::UniqueFd out, create_file_at(dir.get(), name, false));
    VANTOR_TRY(BoundedZipEntry entry, zip.open_entry(o.entry));
    // Hashed as written: the staged copy is never read back.
    auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
    uint64_t copied = 0;
    for (;;) {
      VANTOR_TRY_VOID(check_cancelled(flag));
      if (copied > o.size) return fail("Override exceeds declared ZIP size");
      VANTOR_TRY(size_t got, entry.read(std::span<char>(buffer.data(), buffer.size())));
      if (got == 0) break;
      copied += got;
      // Checked before the chunk is hashed or written: if 100 bytes are declared and a read
      // returns 101, the import fails without writing that chunk.
      if (copied > o.size) return fail("Override exceeds declared ZIP size");
      download::update_digest(digest, std::span<const char>(buffer.data(), got));
      VANTOR_TRY_VOID(platform::write_fd_all(out.get(), std::string_view(buffer.data(), got)));
    }
    // Larger entries were refused in the loop, so this catches an entry that ended early.
    if (copied != o.size) return fail("Override size mismatch");
    std::string sha = download::finish_digest_hex(digest);
    ReceiptFile r;
    r.path = o.path;
    r.size = o.size;
    // Download addresses are taken over only when size and digest both match the bytes just
    // extracted; otherwise the receipt lists the file without any.
    if (auto hint = snap.receipt_hints.find(o.path); hint != snap.receipt_hints.end() &&
                                                     hint->second.size == o.size &&
                                                     ascii_iequals(hint->second.sha512, sha))
      r.downloads = hint->second.downloads;
    r.sha512 = std::move(sha);
    // Replaces the record of a download with the same path, so the receipt and the later
    // publishing use the override's digest and size.
    files[o.path] = std::move(r);
    unstaged.erase(o.path);  // the override's bytes are staged and win
  }

  const ImportContentHooks hooks = current_hooks();
  ContentIndex content;
  bool wrote_index = false;
  // FTB packs get no content index; `content` stays empty for them, and so does the list given to
  // the identity hook at the end.
  if (!snap.ftb_pack) {
    content = build_import_content_index(files);
    if (!content.entries.empty()) {
      // The import checks its entries itself; the size limit is what the content module reads.
      auto text = content_install::content_index_document(content);
      if (!text) return fail(std::string(kImportContentIndexTooLarge));
      VANTOR_TRY_VOID(write_staged_document(staging.fd.get(), kContentIndexFileName, *text,
                                                context.flush_staging));
      wrote_index = true;
    }
  }
  VANTOR_TRY(PackGameVersions versions, validate_pack_game_versions(index.dependencies));

  PackReceiptValues receipt;
  // The archive profile takes precedence over the FTB mark, as in imported_pack_provider.
  receipt.format = snap.archive_profile ? "vantor" : snap.ftb_pack ? "ftb" : "mrpack";
  if (snap.archive_profile) receipt.provider = snap.archive_profile->provider;
  receipt.name = index.name;
  receipt.version = index.version_id;
  receipt.minecraft = versions.minecraft;
  receipt.loader = versions.loader;
  receipt.loader_version = versions.loader_version;
  receipt.archive_sha512 = snap.archive_sha512;
  receipt.origin = snap.origin;
  // The map is ordered by path, so the receipt lists files in path order whatever order the
  // downloads finished in.
  for (const auto& [_, f] : files) receipt.files.push_back(f);
  VANTOR_TRY_VOID(write_staged_document(staging.fd.get(), kPackReceiptFileName,
                                        pack_receipt_text(receipt), context.flush_staging));

  VANTOR_TRY_VOID(check_cancelled(flag));
  // Nothing has been published yet, so any entry here came from elsewhere. Failing now keeps it:
  // the rollback's directory removal does not succeed on a non-empty directory.
  VANTOR_TRY(bool empty, directory_is_empty(guard.instance_fd()));
  if (!empty) return fail("Destination was modified during import; external files were preserved");

  const uint64_t total = files.size();
  send_progress(events, progress_count_event("Preparing to publish verified pack content", 0, total));
  // Staged files are flushed once, all together, before the first of them is published.
  if (context.flush_staging) VANTOR_TRY_VOID(platform::sync_file_system(staging.fd.get()));
  uint64_t k = 0;
  for (const auto& [path, f] : files) {
    VANTOR_TRY_VOID(check_cancelled(flag));
    // Files left in place have no staged bytes to link. They still count in `k`, so the progress
    // reaches `total`.
    if (!unstaged.contains(path))
      VANTOR_TRY_VOID(publish_staged_file(guard, staging.fd.get(), "game/" + path, "game/" + path,
                                          f.sha512, f.size));
    ++k;
    send_progress(events, set_event_detail(progress_count_event("Publishing " + path, k, total), path));
  }
  // Publishing creates "game" only as the parent of a file. A pack with no files, or with all of
  // them left in place, still needs the folder, and recording it lets a rollback remove it.
  if (!guard.created("game")) {
    if (::mkdirat(guard.instance_fd(), "game", kPackDirMode) != 0) return fail_errno();
    guard.record_created("game");
  }

  // Publishes a staged document under the same name at the instance's root. It is read back for
  // its digest and size because the guard needs both to recognise the file in a rollback.
  auto publish_document = [&](std::string_view name) -> Status {
    VANTOR_TRY(platform::UniqueFd fd, open_read_at(staging.fd.get(), name));
    VANTOR_TRY(std::string sha, hash_fd_cancellable(fd.get(), flag));
    VANTOR_TRY(uint64_t size, size_of_fd(fd.get()));
    return publish_staged_file(guard, staging.fd.get(), name, name, std::move(sha), size);
  };
  // The documents follow the pack files, so the receipt appears only after the files it lists have
  // been linked or left in place.
  if (wrote_index) VANTOR_TRY_VOID(publish_document(kContentIndexFileName));
  VANTOR_TRY_VOID(publish_document(kPackReceiptFileName));
  if (snap.archive_profile) {
    VANTOR_TRY_VOID(
        write_staged_document(staging.fd.get(), kInstanceProviderFileName,
                              provider_marker_text(snap.archive_profile->provider,
                                                   records::JsonWriter::Layout::Compact),
                              context.flush_staging));
    VANTOR_TRY_VOID(publish_document(kInstanceProviderFileName));
    if (snap.archive_profile->companion_build) {
      VANTOR_TRY_VOID(write_staged_document(staging.fd.get(), kCompanionBuildFileName,
                                            records::write_json_pretty(*snap.archive_profile->companion_build),
                                            context.flush_staging));
      VANTOR_TRY_VOID(publish_document(kCompanionBuildFileName));
    }
  }
  // Last point at which a cancellation takes effect; after the commit no step returns an error.
  VANTOR_TRY_VOID(check_cancelled(flag));
  // Once the marker is gone no later import takes the published files for a crashed import's.
  if (::unlinkat(staging.fd.get(), std::string(kPackStageInstanceMarker).c_str(), 0) != 0)
    return fail_errno();
  // Syncing the directory makes the marker's removal durable before the import counts as
  // committed.
  if (context.flush_staging) VANTOR_TRY_VOID(platform::fsync_fd(staging.fd.get()));
  guard.commit();
  // Handed over only on success, replacing whatever the caller's map held; after a failure that
  // map is unchanged.
  if (context.left_in_place) *context.left_in_place = std::move(unstaged);

  // Priming the content module's view of the new instance; nothing here can fail the import.
  for (ContentKind kind : kAllContentKinds) {
    std::vector<PlacedContentFile> placed;
    for (const auto& [path, f] : files) {
      auto c = classify_content_path(path);
      // Takes the name from the path, not from `c->file_name`, because the scan expects the name
      // on disk with any ".disabled" suffix.
      if (c && c->kind == kind) placed.push_back({std::string(split_parent(path).second), f.sha512, f.size});
    }
    if (hooks.scan_installed_files) hooks.scan_installed_files(data_dir, instance_id, kind, placed);
    if (hooks.list_instance_content) hooks.list_instance_content(data_dir, instance_id, kind);
  }
  if (hooks.record_entry_identities) {
    std::vector<std::pair<InstalledContent, uint64_t>> pairs;
    for (const auto& e : content.entries) {
      // Reverses classify_content_path to get back the map key: folder, name and, for a disabled
      // entry, the suffix. The lookup supplies the size, which index entries are not given here.
      std::string path = std::string(content_kind_folder(e.kind)) + "/" + e.filename +
                         (e.enabled ? "" : ".disabled");
      if (auto it = files.find(path); it != files.end()) pairs.emplace_back(e, it->second.size);
    }
    hooks.record_entry_identities(data_dir, pairs);
  }
  send_progress(events, progress_count_event("Modpack contents imported. Minecraft installation is next.", total, total));
  return {};
}

Status run_pack_import(const PreparedPack& pack, const fs::path& data_dir, uint64_t instance_id,
                       const std::set<std::string>& selected_optional, const SharedCancelFlag& cancel,
                       const ProgressSink& progress, const download::HttpTestOptions& test) {
  // A pack without a snapshot counts as not FTB here and is then refused by import_prepared_pack.
  const bool ftb = pack.snapshot && pack.snapshot->ftb_pack;
  VANTOR_TRY(ModpackClient client, create_modpack_client(false, ftb, test));
  // The context has no local sources and keeps its defaults: staged files are flushed and none is
  // left in place.
  return import_prepared_pack(pack, data_dir, instance_id, selected_optional, cancel, progress,
                              PackDownloadContext{std::move(client), {}});
}

}  // namespace vantor::game::modpack
