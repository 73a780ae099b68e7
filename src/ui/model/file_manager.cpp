/*
 * Works out which folder to show and gathers the results of opening it. open_instance_files_folder
 * turns either of its two failures into text, with none meaning success. That kind of answer is
 * read through a FolderAnswer, and take_folder_answers polls a whole list of them, keeping those
 * that still wait.
 */
#include "ui/model/file_manager.h"

#include "launcher_state/store/paths.h"
#include "launcher_state/workflows/instance_folders.h"
#include "platform/file_info.h"

namespace vantor::ui {

std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id) {
  std::filesystem::path game = launcher_state::instance_game_dir(data_dir, id);
  // A file in the place of the game directory counts as missing too. The instance directory is
  // returned without a test of its own.
  auto status = platform::file_status(game, true);
  if (status && status->kind == platform::FileKind::Directory) return game;
  return launcher_state::instance_dir(data_dir, id);
}

}  // namespace vantor::ui

namespace vantor::ui {

namespace {
constexpr std::string_view kOpenerEnded =
    "The folder could not be opened (the opener ended without a result).";
}  // namespace

FolderOpener system_folder_opener() { return &launcher_state::open_in_file_manager; }

std::optional<std::string> open_instance_files_folder(
    const std::filesystem::path& data_dir, uint64_t id,
    game::instance_files::InstanceFileSection section,
    const std::optional<std::filesystem::path>& selected, const FolderOpener& opener) {
  // Nothing sets this flag: a folder request is never abandoned.
  auto folder = game::instance_files::open_instance_file_item(data_dir, id, section, selected,
                                                              never_cancelled());
  if (!folder) return folder.error().full_text();
  const Status opened = opener(*folder);
  if (!opened) return opened.error().full_text();
  return std::nullopt;
}

bool take_folder_answer(FolderAnswer& answer, std::optional<std::string>& failure) {
  std::optional<std::optional<std::string>> outcome;
  switch (answer.poll(outcome)) {
    case FolderAnswer::State::Waiting:
      return false;
    case FolderAnswer::State::Ready:
      // The outer optional is the slot poll fills; the inner one is the answer, so a folder that
      // opened sets `failure` to none.
      failure = std::move(*outcome);
      return true;
    case FolderAnswer::State::Lost:
      failure = std::string(kOpenerEnded);
      return true;
  }
  return false;
}

std::optional<std::string> take_folder_answers(std::vector<FolderAnswer>& answers) {
  std::optional<std::string> last_failure;
  for (auto it = answers.begin(); it != answers.end();) {
    std::optional<std::string> failure;
    if (!take_folder_answer(*it, failure)) {
      ++it;
      continue;
    }
    // A later success does not clear an earlier failure: failed, opened returns the failure, while
    // failed, failed returns the second.
    if (failure) last_failure = std::move(failure);
    // erase already yields the next element, so only a waiting answer advances the iterator
    // itself.
    it = answers.erase(it);
  }
  return last_failure;
}

}  // namespace vantor::ui
