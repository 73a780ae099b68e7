#pragma once

// The root view of every launcher window. A view is built once with its window and never
// rebuilt: each render brings its long-lived widgets in line with the Session and the view's
// own state, so focus, selection and scroll positions survive. Page bodies are PageWidgets
// that the pages register once at start-up; the view builds one of each kind it needs and
// hands every Session change to all of them.

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "ui/launcher_page.h"
#include "ui/session.h"
#include "ui/shell_view.h"
#include "ui/window_host.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vantor::ui {

class Launcher;
class LauncherWindow;
class InstanceFrame;
class ShellBand;
struct ManagedSessionHandle;

// One page body. Pages keep their widgets and state for the life of the view.
class PageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PageWidget(Launcher& view);
  Launcher& view() const { return view_; }
  Session& session() const;

  // Brings the page in line with the Session and the view. Runs on every render of the view
  // (after each Session notification or event, and after view changes), whether or not the
  // page is shown, so a page can also collect its workers' results here. `event` is empty
  // for a plain notification.
  virtual void sync(const SessionEvent& event);
  // The view switched to this page (`page` carries the instance and tab).
  virtual void entered(const LauncherPage& page);
  // The view leaves this page for `next` (not called when the same page is shown again).
  virtual void leaving(const LauncherPage& next);
  // The search field that Control+F focuses; none when the page has none.
  virtual QWidget* search_field();
  // What gets keyboard focus when the page is entered; the view itself when none.
  virtual QWidget* focus_target();
  // Back inside the page (an open project, a review); true when it handled the step.
  virtual bool step_back();
  // The window is closing: set the cancel flags of the page's own workers.
  virtual void cancel_work();
  // The window's close button, before the view's own guard: true when the page took the
  // request over (asked the user first, say) and the window must stay open for now.
  virtual bool intercept_close();

 private:
  Launcher& view_;
};

using PageFactory = std::function<PageWidget*(Launcher& view)>;

// Pages register once, before the first window opens. A later registration replaces an
// earlier one. A tag without a factory shows a plain placeholder.
void register_page(PageTag tag, PageFactory factory);
// Registers every page of the launcher; run by the start-up before any window opens.
void install_launcher_pages();

// The update badge of the top bar, set by the update panel.
enum class UpdateBadge : uint8_t { None, Available, Ready };

class Launcher : public QWidget, public ShellView {
  Q_OBJECT
 public:
  // `host` is the window the view is built for.
  Launcher(Session& session, LauncherWindowKind kind, WindowHost& host, QWidget* parent);
  ~Launcher() override;

  Session& session() const override { return session_; }
  const LauncherWindowKind& window_kind() const { return kind_; }
  LauncherWindow* window_handle() const;
  const LauncherPage& page() const override { return page_; }
  const LauncherPage& return_page() const { return return_page_; }
  // The page widget of a tag, built on first use.
  PageWidget* page_widget(PageTag tag);

  // --- View state -----------------------------------------------------------------------
  std::optional<std::string> notice;
  std::optional<CloseRefusalRecord> close_refusal;
  bool close_pending = false;
  // The job as the view last saw it.
  struct LastJob {
    InstanceId instance = 0;
    std::optional<uint8_t> phase;
  };
  std::optional<LastJob> last_job;
  UpdateBadge update_badge = UpdateBadge::None;
  // The section the Settings page shows (7 is Updates, which the update badge opens).
  uint8_t settings_section = 0;
  // Present in a managed session (the main window's view).
  std::shared_ptr<ManagedSessionHandle> managed_session;

  bool editor_instance_busy() const override;
  std::optional<InstanceId> page_instance() const override;

  // Writes a refusal as the notice (its whole chain on one line); a success leaves the
  // notice alone. Returns whether it was a success. Re-renders.
  bool show_outcome(const Status& outcome);
  // The same for a request that answers whatever the notice says: a success removes the
  // notice, and with it a close refusal it may show. Re-renders.
  bool replace_notice(const Status& outcome);
  void set_notice(std::optional<std::string> text);
  // The same for a notice about work in progress (see ShellView).
  void set_busy_notice(std::string text) override;
  // Whether the shell's banners show this text, so a page need not repeat it.
  bool banner_shows(const std::optional<std::string>& text) const;

  // --- Navigation -------------------------------------------------------------------------
  void navigate_to_page(const LauncherPage& target) override;
  void navigate_back() override;
  void open_instance_section(InstanceId instance, InstanceSection section) override;
  void close_instance_editor() override;
  void apply_requested_page(const LauncherPage& target);
  void request_instance_play(InstanceId instance, bool launch) override;
  void stop_instance_job() override;
  std::optional<InstanceSection> active_section() const override;

  // --- Closing ----------------------------------------------------------------------------
  // The window's close button: true lets the window close now.
  bool handle_close_request();
  bool try_close_window();
  void refuse_close(CloseRefusal reason, InstanceId instance = 0);

  // --- Rendering --------------------------------------------------------------------------
  // Brings every widget of the view in line with the Session and the view state.
  void render();
  // One reaction to a Session change (notification: an empty event).
  void sync(const SessionEvent& event);
  // The window title the last render set.
  QString title() const;
  double rem_px() const override { return rem_px_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void render_bar(const QString& title, bool top_bar);
  // The launcher state's status message as this window shows it.
  std::optional<std::string> shown_status() const;
  bool busy_for_notice() const;
  void enter_page(const LauncherPage& target);
  // Whether the page shows in the instance frame in this window.
  bool framed_page(const LauncherPage& page) const;
  std::optional<std::string> launch_failure() const;
  bool close_refusal_persists(const CloseRefusalRecord& record) const;
  bool other_windows_busy() const;
  void react_to_job(const SessionEvent& event);
  bool close_window_now();

  Session& session_;
  WindowHost& host_;
  const LauncherWindowKind kind_;
  LauncherPage page_;
  LauncherPage return_page_;
  std::array<PageWidget*, kPageTagCount> pages_{};
  bool rendering_ = false;
  bool syncing_ = false;
  double rem_px_ = 16;

  QWidget* top_bar_ = nullptr;
  QLabel* logo_ = nullptr;
  double mark_scale_ = 0;
  QPushButton* update_badge_button_ = nullptr;
  QPushButton* account_button_ = nullptr;
  QPushButton* settings_button_ = nullptr;
  ShellBand* band_ = nullptr;
  // The notice about work in progress, while it is shown.
  std::optional<std::string> busy_notice_;
  QStackedWidget* body_ = nullptr;
  InstanceFrame* frame_ = nullptr;
  QStackedWidget* pages_stack_ = nullptr;
  std::optional<InstanceId> failed_job_instance_;
};

// The options every launcher window opens with: a centred windowed rectangle of the size,
// the application id and the minimum size of 800 x 560 (none when `fixed`, which also
// makes the window not resizable).
void apply_launcher_window_options(QWidget& window, int width, int height, bool fixed = false);

}  // namespace vantor::ui
