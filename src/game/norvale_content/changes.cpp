#include "game/norvale_content/changes.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "game/content_install/lock.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/listing.h"
#include "game/norvale_content/manifest.h"
#include "game/norvale_content/receipts.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/tree_removal.h"

namespace vantor::game::norvale_content {

namespace {

constexpr std::string_view kOutsideInstance =
    "Content file is outside this instance or is a symbolic link";

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
RemovalHook& hook_slot() {
  static RemovalHook hook;
  return hook;
}
void run_removal_hook(const fs::path& item) {
  RemovalHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(item);
}

// The listing keeps each folder's metadata cache current; what it finds is not needed here.
void refresh_listing(const fs::path& data_dir, uint64_t instance_id, ContentKind kind) {
  (void)list_norvale_content(data_dir, instance_id, kind);
}

std::string name_of(const fs::path& path) { return lossy_utf8(path.filename().native()); }

bool is_real_directory_following(const fs::path& path) {
  auto status = platform::file_status(path, true);
  return status && status->kind == platform::FileKind::Directory;
}

std::string disabled_folder_of(std::string_view folder) {
  return std::string(kDisabledPacksFolder) + "/" + std::string(folder);
}

// The item's name once enabled or disabled; a mod's state lives in the mod state list, so
// disabling never renames one and a mod directory keeps its name either way.
std::string target_name(const std::string& name, ContentKind kind, bool enable) {
  if (enable) return std::string(strip_disabled_suffix(name));
  if (kind == ContentKind::Mod || has_disabled_suffix(name)) return name;
  return name + std::string(kDisabledSuffix);
}

Result<bool> exists_without_following(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (status) return true;
  if (status.error().os_code() == ENOENT) return false;
  return std::unexpected(std::move(status.error()));
}

struct Rename {
  fs::path from;
  fs::path to;
};

// Moves every done rename back, the last first. A failure here matters more than the one that
// started the roll-back: it leaves an item where the user did not put it.
Status roll_back(const std::vector<Rename>& done, ErrorChain cause) {
  for (size_t i = done.size(); i-- > 0;) {
    Status back = platform::rename_noreplace(done[i].to, done[i].from);
    if (!back)
      return std::unexpected(std::move(back.error())
                                 .context(format_context("Move {} back", done[i].to))
                                 .context(std::string(kRestoreAfterFailure)));
  }
  return std::unexpected(std::move(cause));
}

// The folder the item lies directly in, resolved again right before it is deleted: every level
// must still be a real directory and one of the kind's content folders.
Result<fs::path> folder_still_holding(const fs::path& data_dir, uint64_t instance_id,
                                      ContentKind kind, const fs::path& item) {
  const fs::path parent = item.parent_path();
  for (std::string_view folder : norvale_content_folders(kind)) {
    VANTOR_TRY(fs::path active, norvale_instance_path(data_dir, instance_id, folder, false));
    if (parent == active) return active;
    if (kind == ContentKind::Mod) continue;
    VANTOR_TRY(fs::path disabled,
               norvale_instance_path(data_dir, instance_id, disabled_folder_of(folder), false));
    if (parent == disabled) return disabled;
  }
  return fail(std::string(kOutsideInstance));
}

}  // namespace

void set_removal_hook(RemovalHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

Status change_norvale_content_items(const fs::path& data_dir, uint64_t instance_id,
                                    ContentKind kind, const std::vector<fs::path>& paths,
                                    bool enable) {
  std::vector<Rename> plan;
  NorvaleModStates states;
  std::vector<fs::path> seen;
  for (const fs::path& path : paths) {
    VANTOR_TRY_VOID(check_norvale_content_file(data_dir, instance_id, kind, path));
    for (const fs::path& earlier : seen)
      if (earlier == path) return fail(std::string(kDuplicateContentSelection));
    seen.push_back(path);

    const std::string name = name_of(path);
    const bool is_dir = is_real_directory_following(path);
    fs::path destination;
    if (is_dir && kind != ContentKind::Mod) {
      const std::string_view folder = norvale_content_folders(kind).front();
      VANTOR_TRY(
          fs::path target_dir,
          norvale_instance_path(data_dir, instance_id,
                                enable ? std::string(folder) : disabled_folder_of(folder), true));
      destination = target_dir / path.filename();
    } else {
      destination = path.parent_path() / target_name(name, kind, enable);
    }
    if (destination != path && !(kind == ContentKind::Mod && is_dir)) {
      VANTOR_TRY(bool taken, exists_without_following(destination));
      if (taken) return fail(std::string(kContentDestinationExists));
      plan.push_back({path, destination});
    }
    if (kind == ContentKind::Mod) {
      VANTOR_TRY(ContentManifest manifest, read_norvale_content_manifest(path, kind, true));
      states.emplace_back(std::move(manifest.id), enable);
    }
  }

  std::vector<Rename> done;
  for (const Rename& rename : plan) {
    // Every destination was free a moment ago; one that appeared since is left alone.
    Status moved = add_formatted_error_context(platform::rename_noreplace(rename.from, rename.to),
                                               "Rename {}", rename.from);
    if (!moved) return roll_back(done, std::move(moved.error()));
    done.push_back(rename);
  }
  if (kind == ContentKind::Mod) {
    Status written = write_norvale_mod_states(data_dir, instance_id, states);
    if (!written) return roll_back(done, std::move(written.error()));
  }
  refresh_listing(data_dir, instance_id, kind);
  return {};
}

Status remove_norvale_content_items(const fs::path& data_dir, uint64_t instance_id,
                                    ContentKind kind, const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths)
    VANTOR_TRY_VOID(check_norvale_content_file(data_dir, instance_id, kind, path));
  VANTOR_TRY(const fs::path game, norvale_instance_path(data_dir, instance_id, "", false));
  // mod-browser.json is read, changed and written again: the shader install writes it under
  // the content lock, so without it one of two overlapping changes would lose its receipt.
  VANTOR_TRY(
      const content_install::ContentLock lock,
      content_install::ContentLock::acquire(launcher_state::instance_dir(data_dir, instance_id),
                                            content_install::ContentLockForm::Adoption));
  VANTOR_TRY(std::optional<records::JsonValue> receipts, read_registry_receipts(game));

  for (const fs::path& path : paths) {
    std::optional<std::string> mod_id;
    if (kind == ContentKind::Mod)
      if (auto manifest = read_norvale_content_manifest(path, kind, false))
        mod_id = std::move(manifest->id);

    run_removal_hook(path);
    VANTOR_TRY(const fs::path folder, folder_still_holding(data_dir, instance_id, kind, path));
    VANTOR_TRY_VOID(add_formatted_error_context(
        platform::remove_entry_nofollow(folder, path.filename().native()), "Remove {}", path));

    if (receipts) {
      VANTOR_TRY(const std::string file, receipt_file_of(game, path));
      if (records::JsonArray* entries = registry_receipt_entries(*receipts))
        drop_file_receipts(*entries, file);
      VANTOR_TRY_VOID(write_registry_receipts(game, *receipts));
    }
    if (mod_id && is_norvale_mod_id(*mod_id))
      VANTOR_TRY_VOID(write_norvale_mod_states(data_dir, instance_id, {{*mod_id, false}}));
  }
  refresh_listing(data_dir, instance_id, kind);
  return {};
}

}  // namespace vantor::game::norvale_content
