/*
 * Keeps a small record file beside the instance folders so that an instance whose folder was made
 * can still be entered in the workspace later. write_pending_instance stores the instance as a
 * complete one-instance workspace, which lets the ordinary workspace serializer and parser handle
 * it. settle_pending_instances takes the import lock, gathers the record names, then drops, leaves
 * or adopts each by the state of its folder. An adopted record's file stays on disk with its path
 * in pending_record, and add_instance_entry merges such a result into a workspace.
 */
#include "launcher_state/pending_instances.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <utility>

#include "game/modpack/import_lock.h"
#include "game/modpack/instance_provider.h"
#include "game/reserved_names.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_file.h"
#include "launcher_state/workspace_model.h"
#include "platform/dir_listing.h"
#include "platform/files.h"
#include "records/json_publish.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

namespace {

// A record holds one instance and its few settings; anything bigger is not one of ours.
constexpr uint64_t kMaxPendingInstanceBytes = 1024 * 1024;

// Reverses pending_instance_path: ".vantor-record-42.json" loses prefix and suffix and the
// remaining "42" parses to 42. The prefix ends in "-", which the suffix lacks, so the two cannot
// overlap and both removals stay in range. Names starting with kPendingInstanceTempPrefix have "."
// where "-" is needed and give none.
std::optional<InstanceId> pending_id(std::string_view name) {
  if (!name.starts_with(kPendingInstancePrefix) || !name.ends_with(kPendingInstanceSuffix))
    return std::nullopt;
  name.remove_prefix(kPendingInstancePrefix.size());
  name.remove_suffix(kPendingInstanceSuffix.size());
  InstanceId id = 0;
  // from_chars refuses "+7" itself, but it reads "007" as 7; turning the number back into text
  // catches that case.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Written plainly only: "+7" or "007" is no record of ours.
  if (ec != std::errc() || end != name.data() + name.size() || id == 0 ||
      std::to_string(id) != name)
    return std::nullopt;
  return id;
}

// What the operation's own last step leaves: a copy's game files renamed into place (or, for a
// copy without game files, its provider marker, published last) with no staging of the copy
// left; an import's folder once the walk-back of uncommitted imports has run.
bool folder_is_whole(const fs::path& dir) {
  // Every failure to open or list the folder counts as not whole, which makes
  // settle_pending_instances keep the record instead of acting on a half-seen folder.
  if (!platform::is_real_dir(dir)) return false;
  auto fd = platform::open_nofollow(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return false;
  auto listing = platform::DirListing::open(fd->get());
  if (!listing) return false;
  for (;;) {
    auto name = listing->next();
    // next() has three outcomes: an error, an empty name at the end of the listing, or an entry.
    // An error must not pass for the end, since a staging entry might not have been seen yet.
    if (!name) return false;
    if (!*name) break;
    if ((*name)->starts_with(game::kCopyStagingPrefix)) return false;
  }
  return platform::is_real_dir(dir / "game") ||
         platform::is_real_file(dir / game::modpack::kInstanceProviderFileName);
}

// Accepts a record just when it holds a single instance whose id matches the one in the file name,
// so a renamed or foreign file cannot bring in an instance under another folder's number.
std::optional<InstanceAdded> read_pending(const fs::path& path, InstanceId id) {
  auto read = platform::read_file_capped(path, kMaxPendingInstanceBytes);
  if (!read || read->too_large) return std::nullopt;
  auto stored = deserialize_stored_workspace(read->bytes);
  if (!stored || stored->workspace.instances.size() != 1 ||
      stored->workspace.instances.front().id != id)
    return std::nullopt;
  Workspace& w = stored->workspace;
  InstanceAdded added;
  added.record = std::move(w.instances.front());
  if (auto it = w.instance_providers.find(id); it != w.instance_providers.end())
    added.provider = it->second;
  added.group = instance_group(w, id);
  if (auto it = w.instance_settings.find(id); it != w.instance_settings.end())
    added.settings = std::move(it->second);
  if (auto it = w.instance_notes.find(id); it != w.instance_notes.end())
    added.notes = std::move(it->second);
  // Tells the receiver which file the instance came from, as that file still exists after
  // adoption.
  added.pending_record = path;
  return added;
}

}  // namespace

fs::path pending_instance_path(const fs::path& data_dir, InstanceId id) {
  return instances_dir(data_dir) / (std::string(kPendingInstancePrefix) + std::to_string(id) +
                                    std::string(kPendingInstanceSuffix));
}

// Fills a default workspace with the one instance. Group, settings and notes are left out when
// absent, and read_pending then finds them absent too.
Status write_pending_instance(const fs::path& data_dir, const InstanceAdded& added) {
  const InstanceId id = added.record.id;
  StoredWorkspace stored{kWorkspaceFormatVersion, default_workspace()};
  Workspace& w = stored.workspace;
  w.instances.push_back(added.record);
  w.instance_providers[id] = added.provider;
  if (!added.group.empty()) w.instance_groups[id] = added.group;
  if (added.settings) w.instance_settings[id] = *added.settings;
  if (added.notes) w.instance_notes[id] = *added.notes;
  w.selected = id;
  // Keeps the one-instance workspace consistent: for id 7 it selects 7 and the next free id is 8.
  w.next_id = id + 1;
  std::string text = serialize_stored_workspace(stored);
  text += '\n';
  // Same limit as in read_pending, checked with the newline included, so a record too big to be
  // read back is reported now instead of being lost at the next start.
  if (text.size() > kMaxPendingInstanceBytes) return fail("The new instance's record is too large");
  records::PublishOptions options;
  options.create_parent = false;
  options.flush = true;
  return add_error_context(
      platform::placed(records::publish_json(pending_instance_path(data_dir, id), text,
                                             kPendingInstanceTempPrefix, options)),
      "Record the new instance");
}

std::vector<InstanceAdded> settle_pending_instances(const fs::path& data_dir,
                                                    const std::set<InstanceId>& listed) {
  const fs::path instances = instances_dir(data_dir);
  if (!platform::is_real_dir(instances)) return {};
  auto instances_fd = platform::open_nofollow(instances, O_RDONLY | O_DIRECTORY);
  if (!instances_fd) return {};
  // Held while deciding: no import publishes meanwhile, and the stages of killed ones are
  // walked back first, so a folder an import is still filling is never taken for whole.
  auto import_lock = game::modpack::PackImportLock::acquire(instances_fd->get(), instances);
  if (!import_lock) return {};
  platform::remove_stale_temporaries(instances, kPendingInstanceTempPrefix,
                                     platform::TempKind::File);

  // Names are collected before anything is unlinked, so this function does not change the
  // directory while it is listing it.
  std::vector<std::pair<InstanceId, fs::path>> records;
  auto listing = platform::DirListing::open(instances_fd->get());
  if (!listing) return {};
  for (;;) {
    auto name = listing->next();
    // A listing error ends the loop like the normal end: records found so far are settled, the
    // rest keep their files for a later start.
    if (!name || !*name) break;
    if (auto id = pending_id(**name)) records.emplace_back(*id, instances / **name);
  }
  std::vector<InstanceAdded> adopted;
  for (const auto& [id, path] : records) {
    const fs::path folder = instances / std::to_string(id);
    // Tested before the folder is looked into, because a listed instance needs no record whatever
    // its folder holds. The result of unlink is ignored; a file that stays is met again at the
    // next start.
    if (listed.contains(id) || platform::path_absent(folder)) {
      ::unlink(path.c_str());
      continue;
    }
    if (!folder_is_whole(folder)) continue;
    if (auto added = read_pending(path, id))
      adopted.push_back(std::move(*added));
    else
      ::unlink(path.c_str());
  }
  return adopted;
}

void add_instance_entry(Workspace& workspace, InstanceAdded& added) {
  // Copied first, since the record is moved away on the next line while the id is still needed as
  // the key of the maps below.
  const InstanceId id = added.record.id;
  workspace.instances.push_back(std::move(added.record));
  workspace.instance_providers[id] = added.provider;
  set_instance_group(workspace, id, added.group);
  if (added.settings) workspace.instance_settings[id] = std::move(*added.settings);
  if (added.notes) workspace.instance_notes[id] = std::move(*added.notes);
  // Runs last so that the repair sees the instance together with its provider, group, settings and
  // notes.
  repair_workspace_model(workspace);
}

}  // namespace vantor::launcher_state
