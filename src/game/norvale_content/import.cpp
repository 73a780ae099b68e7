#include "game/norvale_content/import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>

#include "game/content_install/install_commit.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/listing.h"
#include "game/norvale_content/manifest.h"
#include "platform/file_handles.h"
#include "platform/file_info.h"
#include "platform/file_locks.h"
#include "platform/files.h"

namespace vantor::game::norvale_content {

namespace {

constexpr std::string_view kTooLargeOrNotRegular =
    "Content must be a regular file of at most 64 MiB";
constexpr size_t kCopyChunkBytes = 65536;

// A staging file beside its destination, removed whatever way the import ends. Its name
// begins with a dot, so no listing shows it meanwhile, and keeps the picked file's extension,
// which the manifest reader goes by. It stays locked until it is gone, so the sweep at the
// start of an import takes only those a crashed one left.
class StagingFile {
 public:
  static Result<StagingFile> create(const fs::path& folder, std::string_view extension) {
    VANTOR_TRY(platform::LockedTempFile file,
               platform::create_locked_temp_file(folder, kImportStagingPrefix, extension));
    return StagingFile(std::move(file));
  }
  StagingFile(StagingFile&& other) noexcept : file_(std::move(other.file_)) {
    other.file_.path.clear();
  }
  StagingFile& operator=(StagingFile&&) = delete;
  ~StagingFile() {
    std::error_code ignored;
    if (!file_.path.empty()) fs::remove(file_.path, ignored);
    file_.fd.reset();
  }
  const fs::path& path() const { return file_.path; }
  int fd() const { return file_.fd.get(); }

 private:
  explicit StagingFile(platform::LockedTempFile file) : file_(std::move(file)) {}
  platform::LockedTempFile file_;
};

struct StagedItem {
  StagingFile staging;
  fs::path destination;
  ContentManifest manifest;
};

// The text after the last dot, or "zip" when there is none or it is not UTF-8.
std::string staging_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "zip";
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !is_utf8(extension)) return "zip";
  return std::string(extension);
}

// Something, even a dangling link, is at the path.
Result<bool> occupied(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (status) return true;
  if (status.error().os_code() == ENOENT) return false;
  return std::unexpected(std::move(status.error()));
}

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
ImportCopyHook& hook_slot() {
  static ImportCopyHook hook;
  return hook;
}
void run_copy_hook(const fs::path& picked, uint64_t copied) {
  ImportCopyHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(picked, copied);
}

bool same_version(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

// Copies the picked file once; a file that grew past the cap since its size was read is
// refused by what was read, not by what it claimed. A file still being written (or rewritten
// in place) would give a copy of no version the user ever had, whose manifest may well pass:
// its size and modification time must hold from before the first read to after the last.
Status copy_into(const fs::path& source, StagingFile& staging) {
  VANTOR_TRY(platform::UniqueFd in, platform::open_nofollow(source, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY(const platform::FileStatus before, platform::file_status_fd(in.get()));
  if (before.kind != platform::FileKind::Regular) return fail(std::string(kTooLargeOrNotRegular));
  std::array<char, kCopyChunkBytes> buffer;
  uint64_t copied = 0;
  while (copied <= kMaxImportedFileBytes) {
    run_copy_hook(source, copied);
    VANTOR_TRY(size_t n, platform::read_fd_some(in.get(), buffer));
    if (n == 0) break;
    VANTOR_TRY_VOID(platform::write_fd_all(staging.fd(), std::string_view(buffer.data(), n)));
    copied += n;
  }
  if (copied > kMaxImportedFileBytes) return fail("Content exceeds 64 MiB");
  VANTOR_TRY(const platform::FileStatus after, platform::file_status_fd(in.get()));
  if (copied != before.size || !same_version(before, after))
    return fail(std::string(kChangedWhileImported));
  VANTOR_TRY_VOID(platform::fsync_fd(staging.fd()));
  return {};
}

// A killed import may have published a staged file (a link to it) before it recorded the mods
// it enables: an import that did not get that far is taken back, one that did is kept, so the
// folder and norvale-mods.txt agree. For other kinds publication is the last step.
void unpublish_stale_staging(const fs::path& stale, ContentKind kind,
                             const std::vector<std::string>& enabled) {
  struct stat staged {};
  if (::lstat(stale.c_str(), &staged) != 0 || !S_ISREG(staged.st_mode) || staged.st_nlink < 2)
    return;
  if (kind == ContentKind::Mod) {
    auto manifest = read_norvale_content_manifest(stale, kind, false);
    if (manifest && std::find(enabled.begin(), enabled.end(), manifest->id) != enabled.end())
      return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(stale.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat twin {};
    if (it->path() == stale || ::lstat(it->path().c_str(), &twin) != 0) continue;
    if (S_ISREG(twin.st_mode) && twin.st_dev == staged.st_dev && twin.st_ino == staged.st_ino)
      (void)platform::remove_file(it->path());
  }
}

// What crashed imports left in the kind's folders; a folder that is not there has none.
void sweep_stale_staging(const fs::path& data_dir, uint64_t instance_id, ContentKind kind) {
  std::optional<std::vector<std::string>> enabled;
  for (std::string_view folder : norvale_content_folders(kind)) {
    auto dir = norvale_instance_path(data_dir, instance_id, folder, false);
    if (!dir) continue;
    platform::remove_stale_temp_files_with_extension(
        *dir, kImportStagingPrefix, [&](const fs::path& stale) {
          if (!enabled && kind != ContentKind::Mod) enabled.emplace();
          if (!enabled) {
            auto list = read_norvale_mods_list(data_dir, instance_id);
            // Unreadable, the list cannot say the import finished: the files stay as they are.
            if (!list) return true;
            enabled = enabled_norvale_mod_ids(*list);
          }
          unpublish_stale_staging(stale, kind, *enabled);
          return true;
        });
  }
}

// Removes what was published, in publishing order; the first removal that fails ends it.
ErrorChain roll_back(const std::vector<fs::path>& published, ErrorChain cause) {
  for (const auto& destination : published) {
    Status removed = platform::remove_file(destination);
    if (!removed) {
      const content_install::RollbackFailure failure{destination, removed.error().full_text()};
      return ErrorChain::of_kind(ErrorKind::Rollback,
                                 content_install::rollback_failure_context(failure));
    }
  }
  return cause;
}

Result<std::set<std::string>> installed_mod_ids(const fs::path& data_dir, uint64_t instance_id,
                                                ContentKind kind) {
  VANTOR_TRY(auto items, list_norvale_content(data_dir, instance_id, kind));
  std::set<std::string> ids;
  for (const auto& item : items) {
    auto manifest = read_norvale_content_manifest(item.path, kind, false);
    if (manifest && !manifest->id.empty()) ids.insert(manifest->id);
  }
  return ids;
}

Result<StagedItem> stage(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                         const fs::path& picked, std::set<fs::path>& destinations,
                         std::set<std::string>& ids) {
  const std::string name = picked.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name))
    return fail("Invalid file name");
  if (name.ends_with(kDisabledSuffix)) return fail("Import an enabled Norvale archive");
  auto folder_name = norvale_content_folder(name, kind);
  if (!folder_name)
    return fail("Norvale mods use .nvmod or .nvnmod; Java mod JARs cannot run in Norvale");
  VANTOR_TRY(platform::FileStatus status, platform::file_status(picked, false));
  if (status.kind != platform::FileKind::Regular || status.size > kMaxImportedFileBytes)
    return fail(std::string(kTooLargeOrNotRegular));
  VANTOR_TRY(fs::path folder, norvale_instance_path(data_dir, instance_id, *folder_name, true));
  fs::path destination = folder / name;
  VANTOR_TRY(bool taken, occupied(destination));
  if (!taken) {
    VANTOR_TRY(taken, occupied(folder / (name + std::string(kDisabledSuffix))));
  }
  if (taken || !destinations.insert(destination).second)
    return fail(fmt::format("Content already exists: {}", name));
  VANTOR_TRY(StagingFile staging, StagingFile::create(folder, staging_extension(name)));
  VANTOR_TRY_VOID(copy_into(picked, staging));
  VANTOR_TRY(ContentManifest manifest, read_norvale_content_manifest(staging.path(), kind, true));
  if (kind == ContentKind::Mod && !ids.insert(manifest.id).second)
    return fail(fmt::format("A mod with id {} is already installed", manifest.id));
  return StagedItem{std::move(staging), std::move(destination), std::move(manifest)};
}

}  // namespace

NorvalePickerFilter norvale_content_picker_filter(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return {"Norvale mods", {"nvmod", "nvnmod"}};
    case ContentKind::ResourcePack:
      return {"Resource packs", {"zip"}};
    case ContentKind::Shader:
      return {"Norvale shaders", {"nvshader", "zip"}};
  }
  return {"Norvale mods", {"nvmod", "nvnmod"}};
}

void set_import_copy_hook(ImportCopyHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

Result<uint64_t> import_norvale_content_files(const fs::path& data_dir, uint64_t instance_id,
                                              ContentKind kind,
                                              const std::vector<fs::path>& picked) {
  // Staging files of imports still running are locked; only those a crashed one left go.
  sweep_stale_staging(data_dir, instance_id, kind);
  VANTOR_TRY(std::set<std::string> ids, installed_mod_ids(data_dir, instance_id, kind));
  std::vector<StagedItem> staged;
  std::set<fs::path> destinations;
  for (const auto& path : picked) {
    VANTOR_TRY(StagedItem item, stage(data_dir, instance_id, kind, path, destinations, ids));
    staged.push_back(std::move(item));
  }

  std::vector<fs::path> published;
  for (const auto& item : staged) {
    // A link never replaces a file that appeared at the destination since it was checked.
    Status linked = platform::create_hard_link(item.staging.path(), item.destination);
    if (!linked)
      return fail(roll_back(
          published,
          std::move(linked.error()).context(format_context("Publish {}", item.destination))));
    published.push_back(item.destination);
  }
  std::set<fs::path> folders;
  for (const auto& item : staged) folders.insert(item.destination.parent_path());
  for (const auto& folder : folders) (void)platform::fsync_dir(folder);

  if (kind == ContentKind::Mod && !staged.empty()) {
    NorvaleModStates states;
    for (const auto& item : staged) states.emplace_back(item.manifest.id, true);
    Status recorded = write_norvale_mod_states(data_dir, instance_id, states);
    if (!recorded) return fail(roll_back(published, std::move(recorded.error())));
  }
  // The metadata cache follows the new items; staging files still present are hidden from it.
  (void)list_norvale_content(data_dir, instance_id, kind);
  return static_cast<uint64_t>(staged.size());
}

}  // namespace vantor::game::norvale_content
