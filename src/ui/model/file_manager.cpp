#include "ui/model/file_manager.h"

#include "launcher_state/paths.h"
#include "platform/file_info.h"
#include "platform/process.h"

namespace vantor::ui {

Status open_in_file_manager(const std::filesystem::path& directory) {
  auto status = platform::file_status(directory, true);
  if (!status || status->kind != platform::FileKind::Directory)
    return fail(fmt::format("Not a directory: {}", display_path(directory)));
  platform::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {directory.string()};
  options.stdout_mode = platform::StreamMode::Null;
  options.stderr_mode = platform::StreamMode::Null;
  const std::string failure =
      fmt::format("Cannot open directory {} in the file manager", display_path(directory));
  auto child = platform::spawn_process(options);
  if (!child) return fail(std::move(child.error()).context(failure));
  auto exit = child->wait();
  if (!exit) return fail(std::move(exit.error()).context(failure));
  if (!exit->success()) return fail(ErrorChain(exit->describe()).context(failure));
  return {};
}

std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id) {
  std::filesystem::path game = launcher_state::instance_game_dir(data_dir, id);
  auto status = platform::file_status(game, true);
  if (status && status->kind == platform::FileKind::Directory) return game;
  return launcher_state::instance_dir(data_dir, id);
}

}  // namespace vantor::ui
