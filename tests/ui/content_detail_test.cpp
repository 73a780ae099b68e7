// The open project of a content page: the compact title that follows the scroll position, the
// result list kept beside the project in a wide window, and gallery pictures that say so when
// they cannot load.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>

#include "game/content_changes_support.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "records/json_value.h"
#include "support/fake_modrinth.h"
#include "test_application.h"
#include "ui/content/content_page.h"
#include "ui/content/content_widgets.h"
#include "ui/content/picker/catalog_list.h"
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
  // The forty versions are what is long enough to scroll.
  find<QTabBar>("content-detail-tabs")->setCurrentIndex(1);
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
  auto* listed = find<QListView>("content-detail-list");
  ASSERT_TRUE(listed);
  ASSERT_GE(listed->model()->rowCount(), 1);
  EXPECT_EQ(listed->model()->index(0, 0).data(kProjectIdRole).toString(), "GALLERY1");

  auto* gone = find<QLabel>("content-gallery-image0");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone->property("image-state").toString() != "loading"; },
                              20000));
  EXPECT_EQ(gone->text().toStdString(), "Image unavailable");
  EXPECT_FALSE(find("content-gallery-image1"));
  EXPECT_TRUE(find("content-open-image1"));
}

std::string png_picture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(200, 120, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A project as a catalog sends it, with a README and one gallery picture.
std::string documented_project(const std::string& id, const std::string& body) {
  records::JsonObject picture;
  picture.insert("url", "https://cdn.modrinth.com/gallery/shot.png");
  picture.insert("title", "Shot");
  picture.insert("featured", false);
  picture.insert("ordering", uint64_t{0});
  records::JsonArray gallery;
  gallery.push_back(std::move(picture));
  records::JsonObject doc;
  doc.insert("id", id);
  doc.insert("slug", id + "-slug");
  doc.insert("title", "Documented");
  doc.insert("project_type", "mod");
  doc.insert("client_side", "required");
  doc.insert("server_side", "optional");
  doc.insert("downloads", uint64_t{1234567});
  doc.insert("body", body);
  doc.insert("gallery", std::move(gallery));
  return records::write_json_compact(records::JsonValue(std::move(doc)));
}

// The open project as a player reads it: its README from the first line, in one scroll, with
// the pictures it may show and the words of those it may not; a version chosen on the Versions
// tab stays there without a picture fetched again; the install panel in reach at the smallest
// window; and the tab kept until the view closes.
TEST_F(ContentDetailTest, TheDocumentReadsFromItsTopAndAVersionChoiceStaysInPlace) {
  std::string body =
      "# First line\n\n![Logo](https://cdn.modrinth.com/readme/logo.png) "
      "![Local picture](images/local.png) ![Plain picture](http://cdn.modrinth.com/p.png)\n\n";
  for (int i = 0; i < 80; ++i) body += "Line " + std::to_string(i) + "\n\n";
  body += "Last line";
  fake_.add_project(documented_project("DOCUMENT", body));
  fake_.add_versions(
      "DOCUMENT",
      "[" +
          test::version_json({"v2doc", "DOCUMENT", "doc-2.jar", test::content_bytes("d2"), "2.0"}) +
          "," +
          test::version_json({"v1doc", "DOCUMENT", "doc-1.jar", test::content_bytes("d1"), "1.0"}) +
          "]");
  fake_.serve_file("/gallery/shot.png", std::make_shared<const std::string>(png_picture(8, 4)));
  fake_.serve_file("/readme/logo.png", std::make_shared<const std::string>(png_picture(6, 6)));
  ContentPage& page = open();
  page.request_project_details("DOCUMENT");
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000))
      << page.state().error.value_or("");
  wait_idle(page);
  QCoreApplication::processEvents();
  EXPECT_EQ(find<QLabel>("content-project-meta")->text(), "Modrinth · 1,234,567 downloads · ");

  auto* document = find<QScrollArea>("content-project-document");
  auto* readme = find<ReadmeView>("content-readme-DOCUMENT");
  ASSERT_TRUE(document && readme);
  EXPECT_EQ(readme->textCursor().position(), 0);
  EXPECT_EQ(document->verticalScrollBar()->value(), 0);
  // The README is as tall as its text, so the document's bar is the only one.
  EXPECT_EQ(readme->verticalScrollBar()->maximum(), 0);
  EXPECT_GE(readme->height(), static_cast<int>(readme->document()->size().height()));
  EXPECT_GT(document->verticalScrollBar()->maximum(), 80);
  // The public HTTPS picture arrives through the image client; the others read as their words.
  const QUrl logo("https://cdn.modrinth.com/readme/logo.png");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return readme->document()
                   ->resource(QTextDocument::ImageResource, logo)
                   .value<QImage>()
                   .width() > 1;
      },
      20000));
  const QString words = readme->toPlainText();
  EXPECT_TRUE(words.contains("Local picture")) << words.toStdString();
  EXPECT_TRUE(words.contains("Plain picture")) << words.toStdString();
  EXPECT_EQ(fake_.count("/p.png"), 0u);

  auto* tabs = find<QTabBar>("content-detail-tabs");
  tabs->setCurrentIndex(2);
  auto* shot = find<QLabel>("content-gallery-image0");
  ASSERT_TRUE(shot);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return shot->property("image-state").toString() == "ready"; }, 20000));
  const size_t fetched = fake_.count("/gallery/shot.png");
  QPointer<QLabel> kept(shot);

  // The smallest window keeps the install panel whole and on screen.
  editor_->resize(editor_->minimumSize());
  QCoreApplication::processEvents();
  ASSERT_EQ(editor_->size(), QSize(800, 560));
  for (const char* id : {"content-version-line", "content-install", "content-project-web"}) {
    QWidget* widget = find(id);
    ASSERT_TRUE(widget) << id;
    EXPECT_TRUE(widget->isVisibleTo(editor_)) << id;
    const QRect shown(widget->mapTo(editor_, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(editor_->rect().contains(shown)) << id;
    EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << id;
  }

  tabs->setCurrentIndex(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(document->verticalScrollBar()->value(), 0) << "a tab opens at its top";
  ASSERT_EQ(page.state().selected_version_id, "v2doc");
  auto* select = find<QPushButton>("content-select-version1");
  ASSERT_TRUE(select && select->isEnabled());
  select->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(page.state().selected_version_id, "v1doc");
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(page.state().detail_tab, DetailTab::Versions);
  EXPECT_EQ(find<QLabel>("content-version-line")->text(), "Version 1.0");
  EXPECT_EQ(select->text(), "Selected");
  QTest::qWait(200);
  EXPECT_TRUE(kept) << "the gallery is not built again";
  EXPECT_EQ(fake_.count("/gallery/shot.png"), fetched);

  // Another project opens on the same tab; closing the view forgets it.
  page.request_project_details("DOCUMENT");
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.state().project != nullptr; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(find<QTabBar>("content-detail-tabs")->currentIndex(), 1);
  page.clear_project_details();
  EXPECT_EQ(page.state().detail_tab, DetailTab::Description);
}

}  // namespace
}  // namespace vantor::ui::content
