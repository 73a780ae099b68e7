#include "ui/model/file_manager.h"

#include "launcher_state/paths.h"
#include "platform/file_info.h"

namespace vantor::ui {

std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id) {
  std::filesystem::path game = launcher_state::instance_game_dir(data_dir, id);
  auto status = platform::file_status(game, true);
  if (status && status->kind == platform::FileKind::Directory) return game;
  return launcher_state::instance_dir(data_dir, id);
}

}  // namespace vantor::ui
