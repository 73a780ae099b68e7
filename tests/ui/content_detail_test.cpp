// The open project of a content page: the compact title that follows the scroll position, the
// result list kept beside the project in a wide window, and gallery pictures that say so when
// they cannot load.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "game/content_changes_support.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/fake_modrinth.h"
#include "test_application.h"
#include "ui/content/content_page.h"
#include "ui/content/preview_image.h"
#include "ui/launcher.h"
#include "ui/launcher_window.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"

namespace vantor::ui::content {
namespace {

namespace ls = launcher_state;
using namespace doubles;

TEST(ContentDetailRulesTest, CompactTitleAndWideLayoutTurnAtTheirEdges) {
  EXPECT_EQ(compact_title_text("Sodium", 0), "");
  EXPECT_EQ(compact_title_text("Sodium", 80), "");
  EXPECT_EQ(compact_title_text("Sodium", 81), "Sodium");
  struct Wide {
    int width;
    int font;
    bool results;
    bool wide;
  };
  for (const Wide& c :
       {Wide{1180, 14, true, true}, Wide{1179, 14, true, false}, Wide{1200, 16, true, true},
        Wide{1199, 16, true, false}, Wide{4000, 14, false, false}})
    EXPECT_EQ(wide_detail_layout(c.width, c.font, c.results), c.wide)
        << c.width << " px at " << c.font << " px, results " << c.results;
}

class ContentDetailTest : public PageSessionTest {
 protected:
  void SetUp() override {
    ContentNetworkTestOptions options;
    options.modrinth = fake_.options(
        std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
    options.downloads.extra_ca_file = test::test_ca_file();
    options.downloads.connect_to = fake_.connect_to();
    set_content_network_test_options(options);
    // Pictures come from the same fake, its CDN host answering for a public address.
    game::download::HttpTestOptions images = options.downloads;
    images.resolve = {"cdn.modrinth.com=93.184.216.34"};
    set_preview_image_test_options(images);
  }
  void TearDown() override {
    set_content_network_test_options(std::nullopt);
    set_preview_image_test_options(std::nullopt);
    stop_view_workers();
    if (session_)
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    delete window_.data();
    session_.reset();
  }
  ContentPage& open() {
    test_app::ensure_application();
    install_launcher_pages();
    ls::Workspace workspace;
    workspace.instances.push_back(instance(1, "Pack", "1.21.1", ls::Loader::Fabric));
    start_session(workspace);
    window_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    window_->show();
    window_->view().open_instance_section(1, InstanceSection::Content);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->editor_window(1) != nullptr; }, 5000));
    editor_ = session_->editor_window(1);
    editor_->view().open_instance_section(1, InstanceSection::Content);
    auto& page = *static_cast<ContentPage*>(editor_->view().page_widget(PageTag::Content));
    wait_idle(page);
    return page;
  }
  void wait_idle(ContentPage& page) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !page.state().any_task() && page.state().listing_loaded; }, 15000))
        << page.state().error.value_or("");
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return editor_->findChild<T*>(id);
  }

  test::FakeModrinth fake_;
  QPointer<LauncherWindow> window_;
  QPointer<LauncherWindow> editor_;
};

TEST_F(ContentDetailTest, ScrollWidthAndGalleryPictures) {
  // Enough versions to scroll through, a gallery picture the CDN does not have, and one on a
  // port the image client never fetches from, which keeps its caption and button but gets no
  // picture.
  std::string project = test::project_json("GALLERY1", "Gallery Mod");
  project.insert(project.size() - 1,
                 ",\"gallery\":[{\"url\":\"https://cdn.modrinth.com/gallery/gone.png\","
                 "\"title\":\"Gone\",\"featured\":false,\"ordering\":0},"
                 "{\"url\":\"https://example.com:8443/plain.png\",\"title\":\"Plain\","
                 "\"featured\":false,\"ordering\":1}]");
  fake_.add_project(project);
  std::string versions = "[";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    versions += (i ? "," : "") + test::version_json({"v" + n, "GALLERY1", "g-" + n + ".jar",
                                                     test::content_bytes(n), "1." + n});
  }
  fake_.add_versions("GALLERY1", versions + "]");
  ContentPage& page = open();
  page.start_catalog_search(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().results_loaded; }, 10000))
      << page.state().error.value_or("");
  ASSERT_FALSE(page.state().results.empty());
  page.request_project_details("GALLERY1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  QCoreApplication::processEvents();

  auto* title = find<QLabel>("content-compact-title");
  auto* document = find<QScrollArea>("content-project-document");
  ASSERT_TRUE(title && document);
  EXPECT_EQ(title->toolTip().toStdString(), "Gallery Mod");
  editor_->resize(900, 600);
  QCoreApplication::processEvents();
  ASSERT_GT(document->verticalScrollBar()->maximum(), 81);
  for (const auto& [scrolled, text] : {std::pair{81, "Gallery Mod"}, std::pair{80, ""}}) {
    document->verticalScrollBar()->setValue(scrolled);
    EXPECT_EQ(title->text().toStdString(), text) << scrolled;
  }

  // The result column stands beside the project exactly from 1040 px plus ten root font
  // sizes on.
  const int rem = QFontInfo(editor_->font()).pixelSize();
  for (const auto& [width, shown] :
       {std::pair{1040 + 10 * rem, true}, std::pair{1039 + 10 * rem, false}}) {
    editor_->resize(width, 700);
    QCoreApplication::processEvents();
    ASSERT_EQ(editor_->width(), width);
    EXPECT_EQ(find("content-detail-results")->isVisibleTo(editor_), shown) << width;
  }
  EXPECT_TRUE(find("content-detail-hit-GALLERY1"));

  auto* gone = find<QLabel>("content-gallery-image0");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone->property("image-state").toString() != "loading"; },
                              20000));
  EXPECT_EQ(gone->text().toStdString(), "Image unavailable");
  EXPECT_FALSE(find("content-gallery-image1"));
  EXPECT_TRUE(find("content-open-image1"));
}

}  // namespace
}  // namespace vantor::ui::content
