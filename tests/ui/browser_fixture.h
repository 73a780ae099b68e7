#pragma once

// A fixture for the content browser window over a real Session: the loopback Modrinth fake
// with its projects, versions and CDN files, an instance editor window on instance 1, and the
// browser window that the editor's content page opens.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "game/content_changes_support.h"
#include "launcher_state/launcher_state.h"
#include "page_doubles.h"
#include "page_session_test.h"
#include "support/fake_modrinth.h"
#include "test_application.h"
#include "ui/content/content_page.h"
#include "ui/content_file_dialog.h"
#include "ui/launcher.h"
#include "ui/model/view_workers.h"
#include "ui/session.h"
#include "ui/windows.h"

namespace vantor::ui::content {

class BrowserTest : public doubles::PageSessionTest {
 protected:
  void SetUp() override {
    ContentNetworkTestOptions options;
    options.modrinth = fake_.options(
        std::make_shared<game::modrinth::ModrinthRequestState>(std::chrono::steady_clock::now()));
    options.downloads.extra_ca_file = test::test_ca_file();
    options.downloads.connect_to = fake_.connect_to();
    set_content_network_test_options(options);
  }
  void TearDown() override {
    set_open_files_hook({});
    set_save_file_hook({});
    set_content_network_test_options(std::nullopt);
    stop_view_workers();
    install_launcher_pages();
    if (session_) {
      for (auto& [id, browser] : session_->browser_windows()) delete browser;
      for (auto& [id, editor] : session_->editor_windows()) delete editor;
    }
    delete main_.data();
    session_.reset();
  }

  // Registers a project and its versions (newest first) and serves their files on the CDN.
  void publish(const std::string& id, const std::string& title,
               const std::vector<test::PublishedVersion>& versions,
               const std::string& type = "mod") {
    fake_.add_project(test::project_json(id, title, type));
    std::string array = "[";
    for (const auto& v : versions) {
      array += (array.size() > 1 ? "," : "") + test::version_json(v);
      fake_.serve_file(test::cdn_path(v), std::make_shared<const std::string>(v.bytes));
    }
    fake_.add_versions(id, array + "]");
  }

  // Starts the session on one Fabric 1.21.1 instance (on `runtime`) and opens its editor on
  // `section`.
  ContentPage& open_editor(InstanceSection section = InstanceSection::Content,
                           ls::Loader loader = ls::Loader::Fabric,
                           ls::Runtime runtime = ls::Runtime::java()) {
    test_app::ensure_application();
    install_launcher_pages();
    ls::Workspace workspace;
    workspace.instances.push_back(doubles::instance(1, "Pack", "1.21.1", loader));
    workspace.instances.back().runtime = std::move(runtime);
    start_session(workspace);
    main_ = new LauncherWindow(*session_, LauncherWindowKind::library());
    main_->show();
    main_->view().open_instance_section(1, section);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->editor_window(1) != nullptr; }, 5000));
    editor_ = session_->editor_window(1);
    editor_->view().open_instance_section(1, section);
    ContentPage& page = page_of(editor_);
    wait_idle(page);
    return page;
  }

  // Asks for the browser of `kind` the way the editor does and waits for its window.
  ContentPage& open_browser(ContentKind kind = ContentKind::Mods) {
    open_content_browser_window(*session_, 1, kind);
    EXPECT_TRUE(QTest::qWaitFor([&] { return session_->browser_window(1) != nullptr; }, 5000));
    browser_ = session_->browser_window(1);
    return page_of(browser_);
  }

  static ContentPage& page_of(LauncherWindow* window) {
    return *static_cast<ContentPage*>(window->view().page_widget(PageTag::Content));
  }
  void wait_idle(ContentPage& page) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.idle() && !page.state().more_task; }, 15000))
        << page.state().error.value_or("");
    QCoreApplication::processEvents();
  }

  // Element lookups in the browser window, or in `window` when given.
  template <class T = QWidget>
  T* find(const char* id, QWidget* window = nullptr) {
    QWidget* in = window ? window : browser_.data();
    return in ? in->findChild<T*>(id) : nullptr;
  }
  std::string label(const char* id, QWidget* window = nullptr) {
    QWidget* in = window ? window : browser_.data();
    auto* widget = find<QLabel>(id, in);
    return widget && widget->isVisibleTo(in) ? widget->text().toStdString() : "<hidden>";
  }
  void click(const char* id, QWidget* window = nullptr) {
    auto* button = find<QAbstractButton>(id, window);
    ASSERT_TRUE(button) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }

  test::FakeModrinth fake_;
  QPointer<LauncherWindow> main_;
  QPointer<LauncherWindow> editor_;
  QPointer<LauncherWindow> browser_;
};

}  // namespace vantor::ui::content
