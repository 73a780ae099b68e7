/*
 * Walks instance storage from the data directory down to single instance folders, to prepare,
 * resolve, search or delete them. The fallible operations inspect a level before touching the one
 * below it, so a link in place of a directory stops them with an error. Folder names are turned
 * into ids by one parser, which both the search for a free id and the orphan sweep use. No state
 * is kept between calls: what is on disk decides. The sweep reports nothing and gives up quietly
 * when a precondition fails.
 */
#include "game/instance_files/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "game/content_install/index.h"
#include "game/modpack/import_lock.h"
#include "game/reserved_names.h"
#include "launcher_state/store/paths.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "platform/tree_removal.h"

namespace vantor::game::instance_files {

namespace {

using platform::PathKind;

constexpr uint64_t kLastId = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kNoIdsLeft = "No unused instance IDs remain";
constexpr std::string_view kStorageNotReal = "Instance storage is not a real directory";

// Reports what the path itself is, so a link shows up as a link rather than as its target. Absent
// is an ordinary result, not an error, which leaves each caller to create the directory, return
// empty or refuse.
Result<PathKind> own_kind(const fs::path& path, std::string_view context) {
  return add_error_context(platform::inspect_path(path), context);
}

// Step of the id search: the data directory or `instances`, created when missing.
Status ensure_storage_dir(const fs::path& dir, bool with_parents) {
  VANTOR_TRY(PathKind kind, own_kind(dir, "Inspect instance storage"));
  if (kind == PathKind::Absent) {
    VANTOR_TRY_VOID(with_parents ? platform::create_dirs(dir) : platform::create_dir(dir));
    // Inspects again after creating, so the check below judges what is really at the path now
    // instead of assuming the creation left a directory there.
    VANTOR_TRY(kind, platform::inspect_path(dir));
  }
  if (kind != PathKind::Directory) return fail(std::string(kStorageNotReal));
  return {};
}

}  // namespace

// Strips at most one '+', so "+7" and "007" both give 7, while "", "+", "++7" and "7a" give
// nothing. Different names can therefore map to one id; a caller that needs the exact folder name
// must compare it with the printed id.
std::optional<uint64_t> instance_id_from_name(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives the largest id, but for digit 6 the limit
    // drops to 1844674407370955160 and the name is rejected.
    if (value > (kLastId - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An inspection error counts as "no", since the error code is dropped and the function has no way
// to report it.
bool is_norvale_instance(const fs::path& data_dir, uint64_t id) {
  std::error_code ec;
  return fs::is_regular_file(
      launcher_state::instance_dir(data_dir, id) / std::string(kNorvaleBuildFileName), ec);
}

Result<std::optional<fs::path>> resolve_instance_storage(const fs::path& data_dir) {
  VANTOR_TRY(PathKind kind, own_kind(data_dir, "Read instance storage"));
  if (kind == PathKind::Absent) return std::optional<fs::path>();
  if (kind != PathKind::Directory)
    return fail("Instance storage must be a real directory, not a symbolic link");
  std::error_code ec;
  // The check above covers only the last component; this resolves links in the parents, so callers
  // build on one settled path.
  fs::path canonical = fs::canonical(data_dir, ec);
  if (ec) return std::unexpected(ErrorChain::os(ec.value()).context("Resolve instance storage"));
  return std::optional<fs::path>(std::move(canonical));
}

Result<std::optional<fs::path>> resolve_real_subdirectory(const fs::path& directory,
                                                          std::string_view name) {
  fs::path joined = directory / fs::path(std::string(name));
  VANTOR_TRY(PathKind kind, own_kind(joined, "Read instance directory"));
  if (kind == PathKind::Absent) return std::optional<fs::path>();
  if (kind != PathKind::Directory)
    return fail(
        format_context("Expected a real directory, not a file or symbolic link: {}", joined));
  return std::optional<fs::path>(std::move(joined));
}

// Each level is resolved from the one before, so a link at the data directory, `instances` or the
// id folder is refused before removal starts. Id 0 is rejected up front.
Status delete_instance_files(const fs::path& data_dir, uint64_t id) {
  if (id == 0) return fail(std::string(kInvalidInstanceId));
  VANTOR_TRY(std::optional<fs::path> storage, resolve_instance_storage(data_dir));
  if (!storage) return {};
  VANTOR_TRY(std::optional<fs::path> instances, resolve_real_subdirectory(*storage, "instances"));
  if (!instances) return {};
  VANTOR_TRY(std::optional<fs::path> dir,
             resolve_real_subdirectory(*instances, std::to_string(id)));
  if (!dir) return {};
  return add_formatted_error_context(platform::remove_tree_nofollow(*dir),
                                     "Delete instance files at {}", *dir);
}

// Control characters are looked for in the whole text, but length is counted after trimming: 40
// characters with spaces around them pass. No minimum is set, so a blank name is accepted.
Status validate_group_name(std::string_view text) {
  if (has_control_char(text) || char_count(trim_white_space(text)) > kMaxGroupNameChars)
    return fail(std::string(kInvalidGroupName));
  return {};
}

Status inspect_runtime_storage(const fs::path& data_dir, uint64_t id) {
  if (id == 0) return fail(std::string(kInvalidInstanceId));
  const fs::path instance = launcher_state::instance_dir(data_dir, id);
  // Ordered from the outermost level inwards: each one must be known to be a real directory before
  // anything is created inside it.
  const fs::path levels[] = {data_dir, launcher_state::instances_dir(data_dir), instance,
                             launcher_state::instance_game_dir(data_dir, id)};
  bool first = true;
  for (const fs::path& level : levels) {
    VANTOR_TRY(PathKind kind, own_kind(level, "Inspect runtime storage"));
    if (kind == PathKind::Absent) {
      // Only the data directory may need missing parents. For later levels the parent was handled
      // in the previous round, so a single-level create is enough and fails if that parent has
      // vanished.
      VANTOR_TRY_VOID(first ? platform::create_dirs(level) : platform::create_dir(level));
    } else if (kind != PathKind::Directory) {
      return fail(format_context("Runtime storage is not a real directory: {}", level));
    }
    first = false;
  }
  VANTOR_TRY(PathKind build, own_kind(instance / std::string(kNorvaleBuildFileName),
                                      "Inspect Norvale build metadata"));
  if (build == PathKind::Directory || build == PathKind::SymbolicLink)
    return fail("Norvale build metadata is not a regular file");
  return {};
}

// Scans every entry name, files included, because any numeric name would clash with a new folder.
// Nothing is reserved: the id is free only as of the scan, and the caller still has to create the
// folder.
Result<uint64_t> inspect_instance_storage(const fs::path& data_dir, uint64_t next_id,
                                          const CancelFlag& cancel) {
  if (next_id == 0) return fail(std::string(kInvalidInstanceId));
  if (cancel.is_cancelled()) return fail_cancelled();
  VANTOR_TRY_VOID(ensure_storage_dir(data_dir, true));
  if (cancel.is_cancelled()) return fail_cancelled();
  const fs::path instances = launcher_state::instances_dir(data_dir);
  VANTOR_TRY_VOID(ensure_storage_dir(instances, false));

  uint64_t candidate = next_id;
  std::error_code ec;
  fs::directory_iterator it(instances, ec);
  if (ec) return fail_os(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (cancel.is_cancelled()) return fail_cancelled();
    if (ec) break;
    const std::optional<uint64_t> id = instance_id_from_name(it->path().filename().native());
    if (!id) continue;
    // Adding one to the largest id would wrap to 0, so the search stops here.
    if (*id == kLastId) return fail(std::string(kNoIdsLeft));
    // With next_id 5 and entries "3" and "009", the candidate goes from 5 to 10. Gaps below the
    // highest name are not reused.
    candidate = std::max(candidate, *id + 1);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish as if the
  // listing were complete. Without this check an unread folder's id could be handed out.
  if (ec) return fail_os(ec.value());
  // The caller counts one past the id it gets, so the largest id can never be handed out.
  if (candidate == kLastId) return fail(std::string(kNoIdsLeft));
  return candidate;
}

namespace {
// A copy killed before its game files were published leaves the metadata it had linked into
// the folder beside their staged twins: those go with the staging, anything else stays.
void unpublish_copied_metadata(const fs::path& dir, const fs::path& staging) {
  // Once `game` exists the copy got as far as publishing its game files, so its metadata belongs
  // to the instance and stays.
  if (!platform::path_absent(dir / "game")) return;
  for (std::string_view name :
       {kInstanceProviderFileName, content_install::kContentIndexFileName, kNorvaleBuildFileName}) {
    struct stat published {};
    struct stat staged {};
    const fs::path target = dir / name;
    if (::lstat(target.c_str(), &published) != 0 || ::lstat((staging / name).c_str(), &staged) != 0)
      continue;
    // The same device and inode means the published name is a hard link to the staged file, which
    // proves the copy put it there. A file with equal content but its own inode is kept. The
    // staged twin must still exist at this point.
    if (S_ISREG(published.st_mode) && published.st_dev == staged.st_dev &&
        published.st_ino == staged.st_ino)
      ::unlink(target.c_str());
  }
}
}  // namespace

void remove_orphan_instance_folders(const fs::path& data_dir, const std::set<uint64_t>& listed) {
  const fs::path instances = launcher_state::instances_dir(data_dir);
  if (!platform::is_real_dir(data_dir) || !platform::is_real_dir(instances)) return;
  auto instances_fd = platform::open_nofollow(instances, O_RDONLY | O_DIRECTORY);
  if (!instances_fd) return;
  // Held until the function returns, so no import can publish folders between the scan and the
  // removals.
  auto import_lock = modpack::PackImportLock::acquire(instances_fd->get(), instances);
  if (!import_lock) return;

  // Paths are gathered first because removing entries while iterating may change what the iterator
  // reports. A listing error just ends the scan, and the folders found so far are still handled.
  std::vector<fs::path> orphans;
  std::error_code ec;
  for (fs::directory_iterator it(instances, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<uint64_t> id = instance_id_from_name(name);
    // Ids are only ever written plainly: "+7" or "007" is no instance's folder.
    if (!id || std::to_string(*id) != name || listed.contains(*id)) continue;
    orphans.push_back(it->path());
  }
  for (const fs::path& dir : orphans) {
    // The scan looked only at names, so plain files and links with a numeric name are dropped
    // here.
    if (!platform::is_real_dir(dir)) continue;
    platform::remove_stale_temporaries(dir, kCopyStagingPrefix, platform::TempKind::Directory,
                                       [&](const fs::path& staging) {
                                         unpublish_copied_metadata(dir, staging);
                                         return true;
                                       });
    // Removes only an empty folder: anything else in it, a running copy's staging included,
    // keeps it.
    ::rmdir(dir.c_str());
  }
}

}  // namespace vantor::game::instance_files
