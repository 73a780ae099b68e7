/*
 * Chooses the files to import, from the native dialog or, for a companion instance, from a picker
 * registered at run time. The registered picker lives in one process-wide slot that is read and
 * replaced under its mutex.
 */
#include "game/content/file_picker.h"

#include <fmt/format.h>

#include <mutex>

#include "game/instance_files/storage.h"

namespace vantor::game::content {

namespace {
// Created on first use, so the setter also works while other static objects are still being
// initialised.
std::mutex& picker_mutex() {
  static std::mutex mutex;
  return mutex;
}
CompanionFilePicker& picker_slot() {
  static CompanionFilePicker picker;
  return picker;
}
}  // namespace

void set_companion_file_picker(CompanionFilePicker picker) {
  std::lock_guard lock(picker_mutex());
  picker_slot() = std::move(picker);
}

FileDialogRequest content_file_dialog_filters(ContentKind kind) {
  const bool mods = kind == ContentKind::Mod;
  // Resource packs and shaders share the zip filter; only the title tells them apart.
  return FileDialogRequest{fmt::format("Add {}", content_kind_display_name(kind)),
                           mods ? "Minecraft mods (.jar)" : "Minecraft packs (.zip)",
                           mods ? "jar" : "zip"};
}

std::vector<std::filesystem::path> pick_content_files(FileDialogs& dialogs,
                                                      const std::filesystem::path& data_dir,
                                                      uint64_t instance_id, ContentKind kind) {
  if (instance_files::is_norvale_instance(data_dir, instance_id)) {
    CompanionFilePicker picker;
    {
      std::lock_guard lock(picker_mutex());
      // Copied so that it runs without the lock: a picker may wait long for the user, and one that
      // called the setter would otherwise deadlock.
      picker = picker_slot();
    }
    // Calling an empty std::function would throw, hence the test.
    return picker ? picker(kind) : std::vector<std::filesystem::path>();
  }
  return dialogs.open_files(content_file_dialog_filters(kind));
}

}  // namespace vantor::game::content
