/*
 * Carries out the user's own edits to an instance's content: enabling, disabling, removing and
 * importing items. Each entry point first hands companion instances to the registered callbacks.
 * Otherwise it checks the whole selection before touching anything, so a bad path in the list
 * leaves the disk as it was. Archives change state by gaining or losing the ".disabled" suffix,
 * pack folders by moving between the active and disabled directories. Enabling, disabling and
 * importing stage copies of all files first, then publish them one by one and undo the finished
 * ones on failure; removal has no undo.
 */
#include "game/content/local_changes.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "game/content/listing.h"
#include "game/content/storage.h"
#include "game/content_cache/cache.h"
#include "game/content_install/file_copy.h"
#include "game/instance_files/storage.h"
#include "platform/file_handles.h"
#include "platform/file_info.h"
#include "platform/tree_removal.h"

namespace vantor::game::content {

namespace {

namespace fs = std::filesystem;

// Guards companion_slot(). Being a function-local static, it is constructed on first use, so a
// registration during static initialization of another source file finds it ready.
std::mutex& companion_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a bare reference, so callers must hold companion_mutex() for as long as they use it.
CompanionContentChanges& companion_slot() {
  static CompanionContentChanges changes;
  return changes;
}
// Returns a copy so that the callback runs after the lock is released; a slow callback, or one
// that registers new callbacks, would otherwise block on the mutex.
CompanionContentChanges companion_changes() {
  std::lock_guard lock(companion_mutex());
  return companion_slot();
}

Status companion_unavailable() {
  return fail("Changing the content of a Norvale instance is not part of this version");
}

// Lossy conversion replaces malformed sequences, so the text comes back unchanged only if it was
// valid UTF-8.
bool is_utf8(const std::string& text) { return lossy_utf8(text) == text; }

// Empty when the path ends in a separator: "mods/" has no file name, and callers refuse it.
std::string name_of(const fs::path& path) { return path.filename().native(); }

// Refreshes the listing's metadata cache; the list itself is not needed.
void refresh_listing(const fs::path& data_dir, uint64_t instance_id, ContentKind kind) {
  (void)list_instance_content(data_dir, instance_id, kind);
}

// One step of an enable or disable. `staged` is filled for archives before the first move runs and
// stays empty for folders, which are renamed directly.
struct PlannedMove {
  ContentMove move;
  std::optional<platform::TempFile> staged;
};

// The directory a pack folder moves into: the active one when enabling, the disabled one when
// disabling. A directory that is still absent after the call counts as an error.
Result<fs::path> folder_for_pack(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                                 bool enable) {
  auto folder = enable ? active_content_dir(data_dir, instance_id, kind, true)
                       : disabled_content_dir(data_dir, instance_id, kind, true);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!*folder) return fail("Missing content directory");
  return **folder;
}

// Works out the destination without changing the item itself. Disabling turns "a.jar" into
// "a.jar.disabled" in the same directory; enabling cuts the nine-character suffix off again, 14 -
// 9 = 5 characters, giving "a.jar".
Result<PlannedMove> plan_move(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                              const SelectedContent& item, bool enable) {
  ContentMove move{item.path, {}, item.is_folder};
  const std::string name = name_of(item.path);
  if (item.is_folder) {
    VANTOR_TRY(fs::path folder, folder_for_pack(data_dir, instance_id, kind, enable));
    if (name.empty()) return fail("Content has no file name");
    move.destination = folder / name;
  } else if (enable) {
    if (!name.ends_with(kDisabledSuffix)) return fail("Expected disabled content");
    move.destination =
        item.path.parent_path() / name.substr(0, name.size() - kDisabledSuffix.size());
  } else {
    move.destination = item.path.parent_path() / (name + std::string(kDisabledSuffix));
  }
  // Catches a name clash while nothing has been copied or moved. The no-overwrite publish or
  // rename still decides later, since the name may be taken in the meantime.
  VANTOR_TRY_VOID(ensure_destination_absent(move.destination));
  return PlannedMove{std::move(move), std::nullopt};
}

// Expects `staged` to be set for an archive. On failure it cleans up after itself, because the
// caller's rollback covers only moves that returned success.
Status execute_move(PlannedMove& planned) {
  const ContentMove& move = planned.move;
  if (move.is_folder) {
    VANTOR_TRY_VOID(ensure_destination_absent(move.destination));
    return add_error_context(platform::rename_noreplace(move.source, move.destination),
                             "Move pack directory");
  }
  // The new name is published before the old one is removed, so a failure between the two steps
  // leaves a duplicate and never loses the content.
  VANTOR_TRY_VOID(publish_without_overwrite(std::move(*planned.staged), move.destination));
  planned.staged.reset();
  Status removed = platform::remove_file(move.source);
  // Both names exist at this point. The published copy is taken back, and the error reported is
  // the one from removing the original.
  if (!removed) {
    (void)platform::remove_file(move.destination);
    return std::unexpected(
        std::move(removed.error()).context("Remove original after content rename"));
  }
  return {};
}

// Reverses a finished move. The staged copy was used up by the publish, so an archive is copied
// afresh from its destination, published under the old name, and only then removed from the new
// one.
Status undo_move(const ContentMove& move) {
  if (move.is_folder) {
    VANTOR_TRY_VOID(ensure_destination_absent(move.source));
    return add_error_context(platform::rename_noreplace(move.destination, move.source),
                             "Restore pack folder");
  }
  VANTOR_TRY(platform::TempFile copy,
             copy_to_staging_file(move.destination, move.source.parent_path()));
  VANTOR_TRY_VOID(publish_without_overwrite(std::move(copy), move.source));
  return add_error_context(platform::remove_file(move.destination), "Remove rolled-back content");
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : "; ") + text;
  return out;
}

}  // namespace

// Replaces all three callbacks at once; one left empty makes its operation refuse with
// companion_unavailable().
void set_companion_content_changes(CompanionContentChanges changes) {
  std::lock_guard lock(companion_mutex());
  companion_slot() = std::move(changes);
}

// With the extension ".jar", "a.jar.disabled" gives ("a", false) and "a.jar" gives ("a", true). A
// bare ".jar" is refused because no stem would remain. The comparison is case-sensitive.
std::optional<std::pair<std::string, bool>> parse_content_file_name(std::string_view name,
                                                                    ContentKind kind) {
  constexpr size_t kShortest = 4;
  if (name.size() < kShortest) return std::nullopt;
  bool enabled = true;
  if (name.size() >= kDisabledSuffix.size() && name.ends_with(kDisabledSuffix)) {
    name.remove_suffix(kDisabledSuffix.size());
    enabled = false;
    // The minimum length applies again to what is left: "x.disabled" passes the first check but
    // leaves one character.
    if (name.size() < kShortest) return std::nullopt;
  }
  const std::string_view extension = content_kind_extension(kind);
  if (!name.ends_with(extension) || name.size() <= extension.size()) return std::nullopt;
  name.remove_suffix(extension.size());
  return std::pair(std::string(name), enabled);
}

// Callers here ignore the size and use only the success: a folder that cannot be fingerprinted is
// refused before it is moved or removed.
Result<uint64_t> measure_content_item(const fs::path& path) {
  VANTOR_TRY(platform::FileStatus status, platform::file_status(path, false));
  VANTOR_TRY(content_cache::ItemFingerprint print,
             content_cache::fingerprint_content_item(path, status));
  return print.size;
}

// Succeeds only when the lookup fails with ENOENT. Other errors, such as denied access, are passed
// on, as they do not prove that the name is free.
Status ensure_destination_absent(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (status) return fail(format_context("Destination already exists: {}", path));
  if (status.error().os_code() == ENOENT) return {};
  return std::unexpected(std::move(status.error()));
}

// `directory` should be the destination's own directory, so that publishing is a rename within one
// file system.
Result<platform::TempFile> copy_to_staging_file(const fs::path& source, const fs::path& directory) {
  VANTOR_TRY(platform::FileStatus status, platform::file_status(source, false));
  if (status.kind == platform::FileKind::Symlink || status.kind == platform::FileKind::Directory)
    return fail("Content must be a regular file");
  return content_install::copy_to_temp_file(source, directory, kStagedCopyPrefix);
}

// Takes the staged file by value, so the caller gives it up whether or not publishing succeeds.
Status publish_without_overwrite(platform::TempFile staged, const fs::path& destination) {
  return add_formatted_error_context(platform::placed(staged.persist_noclobber(destination)),
                                     "Publish {} without overwriting", destination);
}

// Turns a path from outside into a checked item. Only the parent is canonicalized and compared
// with the two content directories; the last component stays unresolved so that a symbolic link is
// seen as one and refused.
Result<SelectedContent> resolve_selected_content(const fs::path& data_dir, uint64_t instance_id,
                                                 ContentKind kind, const fs::path& path) {
  const std::string name = name_of(path);
  if (name.empty() || !is_utf8(name)) return fail("Invalid content file name");
  if (name == "." || name == ".." || is_reserved_content_name(name))
    return fail(std::string(kReservedContentFileName));
  if (!path.has_parent_path()) return fail("Content path has no directory");
  VANTOR_TRY(fs::path parent, add_error_context(platform::canonical_path(path.parent_path()),
                                                "Resolve selected content directory"));
  // Passing false here, unlike in plan_move and the import, lets a directory be absent; it then
  // simply matches nothing.
  VANTOR_TRY(std::optional<fs::path> active,
             active_content_dir(data_dir, instance_id, kind, false));
  VANTOR_TRY(std::optional<fs::path> disabled,
             disabled_content_dir(data_dir, instance_id, kind, false));
  const bool in_disabled = disabled && parent == *disabled;
  if (!(active && parent == *active) && !in_disabled)
    return fail("Content must be a direct child of this instance's content directory");
  const fs::path item = parent / name;
  VANTOR_TRY(platform::FileStatus status,
             add_error_context(platform::file_status(item, false), "Read selected content"));
  if (status.kind == platform::FileKind::Symlink)
    return fail("Content actions do not follow symbolic links");
  // A folder's state follows from the directory it lies in, an archive's from its suffix. That is
  // why an archive inside the disabled directory is refused below.
  if (status.kind == platform::FileKind::Directory) {
    if (kind == ContentKind::Mod) return fail("Mods must be JAR files");
    VANTOR_TRY_VOID(measure_content_item(item));
    return SelectedContent{item, true, !in_disabled};
  }
  if (in_disabled) return fail("Selected content must be a regular archive");
  auto parsed = parse_content_file_name(name, kind);
  if (!parsed) return fail("Unsupported content archive");
  return SelectedContent{item, false, parsed->second};
}

Status change_content_items(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                            const std::vector<fs::path>& paths, bool enable) {
  if (instance_files::is_norvale_instance(data_dir, instance_id)) {
    auto companion = companion_changes();
    return companion.change ? companion.change(data_dir, instance_id, kind, paths, enable)
                            : companion_unavailable();
  }
  std::vector<PlannedMove> plan;
  std::set<fs::path> seen;
  for (const auto& path : paths) {
    VANTOR_TRY(SelectedContent item, resolve_selected_content(data_dir, instance_id, kind, path));
    // Keyed by the resolved path, so two spellings of one directory still count as the same item.
    // The check precedes the skip below, so duplicates fail even when nothing would change.
    if (!seen.insert(item.path).second) return fail("The same content item was selected twice");
    if (item.enabled == enable) continue;
    VANTOR_TRY(PlannedMove move, plan_move(data_dir, instance_id, kind, item, enable));
    plan.push_back(std::move(move));
  }
  // Copying is the step most likely to run out of space, so all copies are made before the first
  // move. An early return destroys those already staged.
  for (auto& planned : plan) {
    if (planned.move.is_folder) continue;
    if (!planned.move.destination.has_parent_path()) return fail("Missing destination parent");
    VANTOR_TRY(platform::TempFile staged,
               copy_to_staging_file(planned.move.source, planned.move.destination.parent_path()));
    planned.staged.emplace(std::move(staged));
  }
  // Counts finished moves and ends as the index of the failed one. If the third of three fails it
  // is 2, and the rollback undoes index 1, then 0.
  size_t completed = 0;
  Status outcome;
  for (; completed < plan.size(); ++completed) {
    outcome = execute_move(plan[completed]);
    if (!outcome) break;
  }
  if (outcome) {
    if (!plan.empty()) refresh_listing(data_dir, instance_id, kind);
    return {};
  }
  std::vector<std::string> problems;
  for (size_t i = completed; i-- > 0;) {
    Status undone = undo_move(plan[i].move);
    if (!undone) problems.push_back(undone.error().short_text());
  }
  plan.clear();  // staged copies of moves never made are deleted here
  // With everything restored the original error is returned as it is; otherwise it also lists what
  // could not be put back.
  if (problems.empty()) return outcome;
  return std::unexpected(std::move(outcome.error())
                             .context("Some content could not be restored: " + joined(problems)));
}

Status remove_content_items(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                            const std::vector<fs::path>& paths) {
  if (instance_files::is_norvale_instance(data_dir, instance_id)) {
    auto companion = companion_changes();
    return companion.remove ? companion.remove(data_dir, instance_id, kind, paths)
                            : companion_unavailable();
  }
  std::vector<SelectedContent> items;
  std::set<fs::path> seen;
  for (const auto& path : paths) {
    VANTOR_TRY(SelectedContent item, resolve_selected_content(data_dir, instance_id, kind, path));
    if (!seen.insert(item.path).second) return fail("The same item was selected twice");
    if (item.is_folder) VANTOR_TRY_VOID(measure_content_item(item.path));
    items.push_back(std::move(item));
  }
  Status outcome;
  // Stops at the first failure. Items removed before it stay removed, so the listing is refreshed
  // below on failure as well.
  for (const auto& item : items) {
    outcome = item.is_folder ? platform::remove_tree_nofollow(item.path)
                             : platform::remove_file(item.path);
    if (!outcome) {
      outcome = add_formatted_error_context(std::move(outcome), "Remove {}", item.path);
      break;
    }
  }
  if (!paths.empty()) refresh_listing(data_dir, instance_id, kind);
  return outcome;
}

Status import_content_files(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                            const std::vector<fs::path>& sources) {
  if (instance_files::is_norvale_instance(data_dir, instance_id)) {
    auto companion = companion_changes();
    return companion.import ? companion.import(data_dir, instance_id, kind, sources)
                            : companion_unavailable();
  }
  if (sources.empty()) return {};
  std::set<std::string> names;
  const std::string_view extension = content_kind_extension(kind);
  // Checks each source before the content directory is requested. A name already ending in
  // ".disabled" is refused, so imports arrive enabled.
  for (const auto& source : sources) {
    VANTOR_TRY(
        platform::FileStatus status,
        add_formatted_error_context(platform::file_status(source, false), "Read {}", source));
    if (status.kind == platform::FileKind::Symlink || status.kind == platform::FileKind::Directory)
      return fail("Only regular content archives can be imported");
    const std::string name = name_of(source);
    if (name.empty() || !is_utf8(name)) return fail("Unsupported file name");
    if (name.ends_with(kDisabledSuffix) || !name.ends_with(extension) || name == extension)
      return fail(
          fmt::format("Unsupported file for {}: {}", content_kind_display_name(kind), name));
    // Sources may come from different directories, but they land in one, where equal names would
    // collide.
    if (!names.insert(name).second)
      return fail(fmt::format("Selected files have duplicate names: {}", name));
  }
  VANTOR_TRY(std::optional<fs::path> folder, active_content_dir(data_dir, instance_id, kind, true));
  if (!folder) return fail("Create content directory");
  for (const auto& source : sources)
    VANTOR_TRY_VOID(ensure_destination_absent(*folder / source.filename()));
  std::vector<std::pair<std::optional<platform::TempFile>, fs::path>> staged;
  for (const auto& source : sources) {
    VANTOR_TRY(platform::TempFile copy, copy_to_staging_file(source, *folder));
    staged.emplace_back(std::move(copy), *folder / source.filename());
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    Status published = publish_without_overwrite(std::move(*staged[i].first), staged[i].second);
    // The optional still holds the moved-from file after the publish; resetting it marks this
    // entry as no longer staged.
    staged[i].first.reset();
    if (published) continue;
    std::vector<std::string> problems;
    // Deletes only entries before `i`, which this call published itself. The file at `i` may
    // belong to someone else, as an existing destination is one reason for the failure.
    for (size_t j = 0; j < i; ++j) {
      Status removed = platform::remove_file(staged[j].second);
      if (!removed)
        problems.push_back(
            fmt::format("{}: {}", display_path(staged[j].second), removed.error().full_text()));
    }
    staged.clear();
    if (problems.empty()) return published;
    return std::unexpected(
        std::move(published.error())
            .context("Some imported files could not be rolled back: " + joined(problems)));
  }
  refresh_listing(data_dir, instance_id, kind);
  return {};
}

}  // namespace vantor::game::content
