/*
 * Checks that choosing content files takes one of two routes: the file dialog, or a separately
 * registered picker when the instance directory holds norvale-instance.json. The fake dialog logs
 * its requests and answers with a fixed path, so both the route taken and the wording shown can be
 * compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/content/file_picker.h"
#include "support/temp_dir.h"

namespace vantor::game::content {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class FakeDialogs : public FileDialogs {
 public:
  std::vector<fs::path> open_files(const FileDialogRequest& request) override {
    asked.push_back(request);
    return {"/picked/a.zip"};
  }
  std::vector<FileDialogRequest> asked;
};

TEST(ContentFilePicker, AsksForTheKindsArchives) {
  test::TempDir dir;
  FakeDialogs dialogs;
  EXPECT_THAT(pick_content_files(dialogs, dir.path(), 7, ContentKind::ResourcePack),
              ElementsAre("/picked/a.zip"));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "Add Resource packs");
  EXPECT_EQ(dialogs.asked[0].filter_name, "Minecraft packs (.zip)");
  EXPECT_EQ(content_file_dialog_filters(ContentKind::Mod).extension, "jar");
}

TEST(ContentFilePicker, ACompanionInstanceUsesItsOwnPicker) {
  test::TempDir dir;
  dir.write("instances/7/norvale-instance.json", "{}");
  FakeDialogs dialogs;
  // No companion picker is registered yet, so the result is empty and the dialog is not used as a
  // fallback.
  EXPECT_TRUE(pick_content_files(dialogs, dir.path(), 7, ContentKind::ResourcePack).empty());
  EXPECT_TRUE(dialogs.asked.empty());
  set_companion_file_picker([](ContentKind) { return std::vector<fs::path>{"/n/p.zip"}; });
  EXPECT_THAT(pick_content_files(dialogs, dir.path(), 7, ContentKind::ResourcePack),
              ElementsAre("/n/p.zip"));
  // The registration is not tied to this test's objects, so it is cleared before other tests run.
  set_companion_file_picker({});
}

}  // namespace
}  // namespace vantor::game::content
