#include "ui/model/file_manager.h"

#include "launcher_state/paths.h"
#include "launcher_state/workflows/instance_folders.h"
#include "platform/file_info.h"

namespace vantor::ui {

std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id) {
  std::filesystem::path game = launcher_state::instance_game_dir(data_dir, id);
  auto status = platform::file_status(game, true);
  if (status && status->kind == platform::FileKind::Directory) return game;
  return launcher_state::instance_dir(data_dir, id);
}

}  // namespace vantor::ui

namespace vantor::ui {

FolderOpener system_folder_opener() { return &launcher_state::open_in_file_manager; }

std::optional<std::string> open_instance_files_folder(
    const std::filesystem::path& data_dir, uint64_t id,
    game::instance_files::InstanceFileSection section,
    const std::optional<std::filesystem::path>& selected, const FolderOpener& opener) {
  // Nothing sets this flag: a folder request is never abandoned.
  const CancelFlag never;
  auto folder = game::instance_files::open_instance_file_item(data_dir, id, section, selected, never);
  if (!folder) return folder.error().full_text();
  const Status opened = opener(*folder);
  if (!opened) return opened.error().full_text();
  return std::nullopt;
}

}  // namespace vantor::ui
