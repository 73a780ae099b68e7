/*
 * Builds the launcher's top-level windows and carries out the requests to open, focus or close
 * them. The constructor creates the view, announces the window to the session and renders; the
 * function that opens the window then files it in the session under its role. Apart from opening
 * the main window, the requests run through defer and look up instances and windows inside the
 * deferred action, so they act on the state of that moment. A single registered window is passed
 * through reachable there, because the session's pointer may be out of date.
 */
#include "ui/windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/content/content_view_opener.h"
#include "ui/launcher_view.h"

namespace vantor::ui {

namespace {
constexpr int kLibraryWidth = 1100, kLibraryHeight = 760;
constexpr int kEditorWidth = 800, kEditorHeight = 750;
constexpr int kBrowserWidth = 1000, kBrowserHeight = 700;

// The count is shared by the whole process and never goes back, so a closed window's number is not
// given out again.
int next_window_number() {
  static int number = 0;
  return ++number;
}

// A registered window that still exists and still holds its view.
LauncherWindow* reachable(LauncherWindow* window) {
  // The pointer is only compared with the live widgets, not dereferenced, so the address of a
  // deleted window yields null here.
  if (!window || !QApplication::topLevelWidgets().contains(window)) return nullptr;
  return window;
}

LauncherWindow* open_window(Session& session, LauncherWindowKind kind, int width, int height,
                            QWidget* parent = nullptr) {
  // No caller has to delete the window: it deletes itself on close, or goes with its parent if it
  // has one.
  auto* window = new LauncherWindow(session, kind, parent);
  apply_launcher_window_options(*window, width, height);
  window->show();
  return window;
}
}  // namespace

LauncherWindow::LauncherWindow(Session& session, LauncherWindowKind kind, QWidget* parent)
    : QWidget(parent), session_(session), registry_(&session), number_(next_window_number()) {
  setAttribute(Qt::WA_DeleteOnClose);
  if (kind.kind == WindowKind::ContentBrowser) {
    // A dialog over its editor that cannot be minimised.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    // Blocks input to the editor passed as parent while the browser is open; unrelated windows
    // stay usable.
    setWindowModality(Qt::WindowModal);
  } else {
    setWindowFlags(Qt::Window);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window is handed over twice: as the host the view sends its requests to, and as the parent
  // widget that deletes the view.
  view_ = new Launcher(session, kind, *this, this);
  layout->addWidget(view_);
  // The session knows the window and its view before the first render.
  session.window_opened(this, view_);
  view_->render();
}

LauncherWindow::~LauncherWindow() {
  // Goes through registry_ because session_ would dangle if the session ended first; registry_ is
  // null by then.
  if (registry_) registry_->window_ended(this);
}

void LauncherWindow::force_close() {
  // Must come before close(), which runs closeEvent before it returns and would otherwise ask the
  // guard.
  closing_ = true;
  close();
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
  // A refusal leaves closing_ false, so the next attempt asks the guard again.
  if (!closing_ && !view_->handle_close_request()) {
    event->ignore();
    return;
  }
  closing_ = true;
  event->accept();
  // The session and the listeners are told while the window still exists; Qt deletes it only after
  // this handler returns.
  session_.window_closed(this);
  emit closed(this);
}

void LauncherWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!first_frame_) {
    // Set before the signal, so a slot that causes another paint cannot make it fire twice.
    first_frame_ = true;
    emit first_frame();
  }
}

bool LauncherWindow::browser_busy(InstanceId instance) const {
  LauncherWindow* browser = session_.browser_window(instance);
  return browser && browser->view().content_operation_running;
}

void LauncherWindow::open_instance_editor(InstanceId instance, LauncherPage page) {
  open_instance_editor_window(session_, instance, page);
}

void LauncherWindow::open_library(LauncherPage page) { open_library_window(session_, page); }

void LauncherWindow::focus_content_browser(InstanceId instance) {
  focus_content_browser_window(session_, instance);
}

void LauncherWindow::close_content_browser(InstanceId instance) {
  close_content_browser_window(session_, instance);
}

// The qualifier is needed: without it the name finds this member, which hides the free function.
void LauncherWindow::close_instance_windows() { ui::close_instance_windows(session_); }

void bring_forward(LauncherWindow& window) {
  // Raising only changes the stacking order, so a minimised window is restored first. showNormal
  // also drops a maximised state.
  if (window.isMinimized()) window.showNormal();
  window.raise();
  window.activateWindow();
}

// Runs at once, unlike open_library_window, and leaves the view on the page it was built with.
LauncherWindow* open_main_window(Session& session) {
  LauncherWindow* window =
      open_window(session, LauncherWindowKind::library(), kLibraryWidth, kLibraryHeight);
  session.set_main_window(window, false);
  return window;
}

void open_instance_editor_window(Session& session, InstanceId instance, LauncherPage page) {
  defer(session, [&session, instance, page] {
    // The instance may have been removed between the request and this run.
    if (!session.find_instance(instance)) return;
    if (LauncherWindow* window = reachable(session.editor_window(instance))) {
      Launcher& view = window->view();
      // An open editor changes page only if a page other than the plain editor was asked for and
      // nothing is running. Otherwise the request just brings the window forward.
      if (page.tag != PageTag::InstanceEditor && !view.content_operation_running &&
          !view.editor_instance_busy())
        view.apply_requested_page(page);
      bring_forward(*window);
      return;
    }
    // Either nothing was registered or the registered window is gone; the old entry is cleared
    // before the new window takes its place.
    session.remove_editor_window(instance);
    LauncherWindow* window = open_window(session, LauncherWindowKind::editor(instance),
                                         kEditorWidth, kEditorHeight);
    window->view().apply_requested_page(page);
    session.insert_editor_window(instance, window);
    bring_forward(*window);
  });
}

void open_content_browser_window(Session& session, InstanceId instance, ContentKind kind,
                                 std::optional<std::string> project_id) {
  defer(session, [&session, instance, kind, project_id = std::move(project_id)] {
    if (!session.find_instance(instance)) return;
    LauncherWindow* editor = reachable(session.editor_window(instance));
    // The browser needs its editor as parent, so without one the request is dropped.
    if (!editor) return;
    auto show_content = [&](Launcher& view) {
      // Set before navigating, because entering the page picks the catalog by this kind.
      view.content_kind = kind;
      // Entering the page opens the catalog of the kind; a project asked for opens on top.
      view.navigate_to_page(LauncherPage::content(instance));
      if (!project_id) return;
      if (auto* page =
              dynamic_cast<content::ContentViewOpener*>(view.page_widget(PageTag::Content))) {
        // Converts by position: value 1 gives ResourcePack. A new enumerator or another order
        // needs the same change here, or the index picks the wrong kind or runs past the end.
        static constexpr game::ContentKind kinds[] = {
            game::ContentKind::Mod, game::ContentKind::ResourcePack, game::ContentKind::Shader};
        page->open_content_view(kinds[static_cast<size_t>(kind)], project_id);
        view.render();
      }
    };
    if (LauncherWindow* window = reachable(session.browser_window(instance))) {
      // While an operation runs, the kind and project asked for are dropped and the window only
      // comes forward.
      if (!window->view().content_operation_running) show_content(window->view());
      bring_forward(*window);
      return;
    }
    session.remove_browser_window(instance);
    bring_forward(*editor);
    LauncherWindow* window = open_window(session, LauncherWindowKind::browser(instance),
                                         kBrowserWidth, kBrowserHeight, editor);
    show_content(window->view());
    session.insert_browser_window(instance, window);
    bring_forward(*window);
  });
}

void open_library_window(Session& session, LauncherPage page) {
  defer(session, [&session, page] {
    if (LauncherWindow* window = reachable(session.main_window())) {
      window->view().navigate_to_page(page);
      bring_forward(*window);
      return;
    }
    session.clear_main_window();
    LauncherWindow* window =
        open_window(session, LauncherWindowKind::library(), kLibraryWidth, kLibraryHeight);
    window->view().navigate_to_page(page);
    session.set_main_window(window);
    bring_forward(*window);
  });
}

void close_content_browser_window(Session& session, InstanceId instance) {
  defer(session, [&session, instance] {
    if (LauncherWindow* window = reachable(session.browser_window(instance)))
      window->force_close();
  });
}

void focus_content_browser_window(Session& session, InstanceId instance) {
  defer(session, [&session, instance] {
    if (LauncherWindow* window = reachable(session.browser_window(instance)))
      bring_forward(*window);
  });
}

void close_instance_windows(Session& session) {
  defer(session, [&session] {
    // Collected first, because closing a window reports to the session and may change the maps
    // being walked. Browsers come before editors, since each browser is a child of its editor; a
    // window deleted on the way turns its QPointer null and is skipped.
    std::vector<QPointer<LauncherWindow>> windows;
    for (auto [id, window] : session.browser_windows()) windows.emplace_back(window);
    for (auto [id, window] : session.editor_windows()) windows.emplace_back(window);
    for (const QPointer<LauncherWindow>& window : windows)
      if (window) window->force_close();
  });
}

}  // namespace vantor::ui
