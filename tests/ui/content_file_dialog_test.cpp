/*
 * Checks that a request for content files becomes a dialog on the UI thread, with the title and
 * name filter that fit the content kind. Three cases put a hook in place of the dialog, which
 * records each request and returns prepared paths; the other two let a real QFileDialog open and
 * use a timer to read and reject it. Where a worker thread asks, the test's own thread has to keep
 * processing events until the worker is done, since the request is expected to be answered there.
 */
#include "ui/content_file_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "test_application.h"

namespace vantor::ui {
namespace {

using ::testing::ElementsAre;

struct Asked {
  QString title;
  QString filter;
  bool on_ui_thread = false;
};

class ContentFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test_app::ensure_application(); }
  // An empty function takes the hook out again; it holds `this` of a fixture that is about to be
  // destroyed.
  void TearDown() override { set_open_files_hook({}); }
  // The hook answers `picked` and records what it was asked.
  void answer(QStringList picked) {
    // `picked` is captured by value because the hook runs after answer() has returned.
    set_open_files_hook([this, picked](QWidget*, const QString& title, const QString& filter) {
      asked.push_back({title, filter, QThread::currentThread() == qApp->thread()});
      return picked;
    });
  }
  std::vector<Asked> asked;
};

TEST_F(ContentFileDialogTest, AWorkerGetsThePickedFilesFromTheUiThread) {
  answer({"/home/u/a.jar", "/home/u/b.jar"});
  QtFileDialogs dialogs(nullptr);
  std::vector<std::filesystem::path> picked;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    picked =
        game::content::pick_content_files(dialogs, "/nonexistent-data", 1, game::ContentKind::Mod);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // `done` is set after `picked` is written, so the result is complete here; a thread must be
  // joined before its object is destroyed.
  worker.join();
  EXPECT_THAT(picked, ElementsAre("/home/u/a.jar", "/home/u/b.jar"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Add Mods");
  EXPECT_EQ(asked[0].filter, "Minecraft mods (.jar) (*.jar)");
  EXPECT_TRUE(asked[0].on_ui_thread);
}

TEST_F(ContentFileDialogTest, ACancelledDialogPicksNothing) {
  answer({});
  QtFileDialogs dialogs(nullptr);
  EXPECT_TRUE(
      dialogs.open_files(game::content::content_file_dialog_filters(game::ContentKind::Shader))
          .empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Add Shaders");
  EXPECT_EQ(asked[0].filter, "Minecraft packs (.zip) (*.zip)");
}

TEST_F(ContentFileDialogTest, TheRealDialogOpensWithTheKindsTitleAndFilter) {
  QString title;
  QStringList filters;
  QTimer closer;
  // open_files() blocks while the dialog is up, so the dialog can only be read and closed from
  // inside its own event loop, which this timer runs in.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      dialog->reject();
    }
  });
  // The timer repeats every 20 ms, so a tick that comes before the dialog is shown does no harm.
  closer.start(20);
  QtFileDialogs dialogs(nullptr);
  EXPECT_TRUE(dialogs.open_files(game::content::content_file_dialog_filters(game::ContentKind::Mod))
                  .empty());
  EXPECT_EQ(title, "Add Mods");
  EXPECT_EQ(filters, QStringList{"Minecraft mods (.jar) (*.jar)"});
}

TEST_F(ContentFileDialogTest, TheCompanionPickerTakesSeveralFilesOfItsKindsFilter) {
  answer({"/home/u/a.nvmod", "/home/u/b.nvnmod"});
  std::vector<std::filesystem::path> picked;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    picked = pick_norvale_content_files(game::ContentKind::Mod);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_THAT(picked, ElementsAre("/home/u/a.nvmod", "/home/u/b.nvnmod"));
  // This replaces the hook but keeps `asked`, so the shader request becomes the second entry.
  answer({});
  EXPECT_TRUE(pick_norvale_content_files(game::ContentKind::Shader).empty());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Add Norvale mods");
  EXPECT_EQ(asked[0].filter, "Norvale mods (*.nvmod *.nvnmod)");
  EXPECT_TRUE(asked[0].on_ui_thread);
  EXPECT_EQ(asked[1].title, "Add Norvale shaders");
  EXPECT_EQ(norvale_dialog_filter_text(game::ContentKind::ResourcePack), "Resource packs (*.zip)");
  EXPECT_EQ(norvale_dialog_filter_text(game::ContentKind::Shader),
            "Norvale shaders (*.nvshader *.zip)");
}

TEST_F(ContentFileDialogTest, TheRealCompanionDialogSelectsSeveralFiles) {
  QStringList filters;
  // Stays empty if no dialog ever appeared, which makes the comparison at the end fail.
  std::optional<QFileDialog::FileMode> mode;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      filters = dialog->nameFilters();
      mode = dialog->fileMode();
      dialog->reject();
    }
  });
  closer.start(20);
  EXPECT_TRUE(pick_norvale_content_files(game::ContentKind::Shader).empty());
  EXPECT_EQ(filters, QStringList{"Norvale shaders (*.nvshader *.zip)"});
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
}

}  // namespace
}  // namespace vantor::ui
