// Folder openings on workers: what their answers leave for the user to read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/model/file_manager.h"

namespace vantor::ui {
namespace {

constexpr const char* kEnded = "The folder could not be opened (the opener ended without a result).";

// How a worker's answer stands when the page looks: still running, opened, failed with a text,
// or ended without sending anything.
struct Step {
  enum Kind { Waiting, Opened, Failed, Lost } kind;
  std::string failure = {};
};

FolderAnswer answer(const Step& step) {
  FolderAnswer shot;
  if (step.kind == Step::Opened) shot.channel()->send(std::nullopt);
  if (step.kind == Step::Failed) shot.channel()->send(step.failure);
  if (step.kind != Step::Waiting) shot.channel()->close();
  return shot;
}

TEST(FileManagerTest, FinishedFolderAnswersLeaveTheLastFailureAndKeepTheRunningOnes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> shown;
    size_t left;
  };
  const Case cases[] = {
      {"still running", {{Step::Waiting}}, std::nullopt, 1},
      {"opened", {{Step::Opened}, {Step::Opened}}, std::nullopt, 0},
      // A later success does not take back an earlier failure.
      {"failed, then opened", {{Step::Failed, "no file manager"}, {Step::Opened}},
       "no file manager", 0},
      {"failed, running, lost",
       {{Step::Failed, "no file manager"}, {Step::Waiting}, {Step::Lost}}, kEnded, 1},
      {"lost, then failed", {{Step::Lost}, {Step::Failed, "gone"}}, "gone", 0},
  };
  for (const Case& c : cases) {
    std::vector<FolderAnswer> answers;
    for (const Step& step : c.steps) answers.push_back(answer(step));
    EXPECT_EQ(take_folder_answers(answers), c.shown) << c.name;
    EXPECT_EQ(answers.size(), c.left) << c.name;
    // What is left is still running: a second look finds nothing new.
    EXPECT_EQ(take_folder_answers(answers), std::nullopt) << c.name;
    EXPECT_EQ(answers.size(), c.left) << c.name;
  }
}

}  // namespace
}  // namespace vantor::ui
