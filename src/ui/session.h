#pragma once

// The one model of a run. It owns the launcher state, keeps the registry of open launcher
// windows and the content revision of each instance, and turns worker wakes into one
// application of results on the UI thread. Views never change the launcher state
// themselves: each change is one of the actions below, which runs on the UI thread, notifies
// every view and hands its outcome back.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "core/ui_waker.h"
#include "launcher_state/launcher_state.h"
#include "ui/launcher_page.h"

namespace vantor::ui {

class LauncherWindow;
class Launcher;

// What one application of worker results reports to the views; the address to open has
// been taken out and handled by the Session.
struct SessionEvent {
  std::optional<InstanceId> selected;
  std::optional<InstanceId> removed;
  std::optional<std::string> account_message;
  bool changed = false;
  // In this wake the game process reported that it has started.
  bool game_started = false;
};

// Only https addresses without user name or password are handed to the system: anything
// else could start an arbitrary local handler.
bool may_open_address(std::string_view address);

class Session : public QObject {
  Q_OBJECT
 public:
  // How an allowed address reaches the system browser; tests put their own in.
  using UrlOpener = std::function<void(const QUrl&)>;

  // `wakes` is the source the state's UiWaker feeds; each token that enters it makes the
  // Session apply all pending results once. Without a source nothing is applied on its own.
  Session(std::unique_ptr<launcher_state::LauncherState> state,
          std::shared_ptr<UiWakeSource> wakes, QObject* parent = nullptr);
  ~Session() override;

  launcher_state::LauncherState& state() { return *state_; }
  const launcher_state::LauncherState& state() const { return *state_; }
  UiWaker waker() const { return state_->ui_waker; }

  void set_url_opener(UrlOpener opener) { url_opener_ = std::move(opener); }
  // Hands an address to the system browser when may_open_address allows it.
  void open_address(std::string_view address);

  // Applies every pending worker result, opens the address they ask for, emits the rest as
  // `results_applied` and notifies. Runs once per wake token.
  void apply_session_events();
  // How many times results were applied (for diagnostics and tests).
  uint64_t applications() const { return applications_; }

  // Tells every view to bring itself in line with the model.
  void notify() { emit changed(); }

  // --- What views read ---------------------------------------------------------------------
  const launcher_state::Workspace& workspace() const { return state_->workspace; }
  const launcher_state::Instance* find_instance(InstanceId id) const;
  launcher_state::GameService* game_service() const { return state_->game_service.get(); }
  std::optional<launcher_state::GameJobView> job() const;
  // An install-and-launch job is preparing or running.
  bool job_active() const;
  bool read_only() const;
  bool signed_in() const;
  bool account_task_running() const;
  bool instance_being_created() const { return state_->creation_cancel != nullptr; }
  bool instance_operation_running() const;
  // The instance a running instance operation works on; none for one over all instances.
  std::optional<InstanceId> instance_operation_target() const;
  bool content_operation_running() const { return state_->file_operation_active; }
  bool save_in_flight() const { return state_->acknowledged_sequence < state_->save_sequence; }
  bool save_failed() const { return state_->save_error.has_value(); }
  // Work that a library window waits for before it closes: a creation, a queued save, an
  // account task, an instance operation or a file operation.
  bool pending_work() const;
  // The status message the state error banner shows.
  const std::optional<std::string>& status_message() const { return state_->notice; }
  // Whether the status message is the refusal of the last request that failed, rather than a
  // failed save, a start-up error or a worker's report: such a message belongs to the window
  // whose request it answers.
  bool status_is_refusal() const { return state_->notice && state_->notice == last_refusal_; }

  uint64_t content_revision(InstanceId id) const;

  // --- Window registry ---------------------------------------------------------------------
  // The registry never looks inside a window: each window of this session tells it when it
  // opens, with the view it holds, and when it ends, and nothing below names a window that
  // has ended.
  void window_opened(LauncherWindow* window, Launcher* view);
  void window_ended(LauncherWindow* window);
  LauncherWindow* main_window() const { return main_window_; }
  LauncherWindow* editor_window(InstanceId id) const;
  LauncherWindow* browser_window(InstanceId id) const;
  std::vector<std::pair<InstanceId, LauncherWindow*>> editor_windows() const;
  std::vector<std::pair<InstanceId, LauncherWindow*>> browser_windows() const;
  // Every open launcher window's view.
  std::vector<Launcher*> views() const;
  // Setting and inserting notify; clearing and removing do not. `notify` false registers
  // silently (the main window while it is being built).
  void set_main_window(LauncherWindow* window, bool notify = true);
  void clear_main_window();
  void insert_editor_window(InstanceId id, LauncherWindow* window);
  void remove_editor_window(InstanceId id);
  void insert_browser_window(InstanceId id, LauncherWindow* window);
  void remove_browser_window(InstanceId id);
  // A window has closed: its entries go, then the views are notified.
  void window_closed(LauncherWindow* window);

  // --- Actions: each runs one operation, notifies and returns the outcome -------------------
  Status select_instance(InstanceId id);
  Status play_instance(InstanceId id, bool launch);
  Status create_java_instance(std::string_view name, launcher_state::Loader loader,
                              std::string_view version, std::string_view loader_version);
  Status create_companion_instance(const game::norvale::Build& build, std::string_view name);
  Status set_instance_list_view(bool details);
  // Takes the settings of the draft once every check passed, then saves.
  Status save_preferences(const launcher_state::Workspace& draft);
  // "Retry save": queues the workspace again and reports through the status message.
  Status retry_save();
  // Runs any operation of the launcher state as an action.
  Status run(const std::function<Status(launcher_state::LauncherState&)>& operation);

  // --- Service and bookkeeping actions (no outcome) ------------------------------------------
  // Starts reading back the stored proxy password when the start left it in the credential
  // store; the Settings page, its only reader, asks when it is built.
  void read_stored_proxy_password();
  void cancel_sign_in();
  void load_new_instance_catalogs(bool norvale_source);
  void load_form_loader_versions(launcher_state::Loader loader, std::string_view version);
  void load_editor_builds();
  void load_editor_loader_versions(launcher_state::Loader loader, std::string_view version);
  void cancel_installation();
  // Sets `flag` only while the same job of `instance` still runs the game with that very
  // flag: a confirmation that raced with the game's end never stops the next job.
  void stop_game(InstanceId instance, const SharedCancelFlag& flag);
  // "Cancel work" of the close notice: the running instance operation and creation.
  void cancel_pending_work();
  void start_content_operation();
  // Clears the mark; a target's content revision goes up so its content pages reload.
  void finish_content_operation(std::optional<InstanceId> target);
  void bump_content_revision(InstanceId id);

 signals:
  // Every notification of the model.
  void changed();
  // One application of worker results, without its address.
  void results_applied(const vantor::ui::SessionEvent& event);

 private:
  class WakePump;

  // Takes a window out of the registry's entries.
  void unregister(LauncherWindow* window);

  std::unique_ptr<launcher_state::LauncherState> state_;
  std::shared_ptr<UiWakeSource> wakes_;
  std::unique_ptr<WakePump> pump_;
  UrlOpener url_opener_;
  uint64_t applications_ = 0;
  // Every window of this session that has opened and not ended, in opening order.
  std::vector<std::pair<LauncherWindow*, Launcher*>> windows_;
  LauncherWindow* main_window_ = nullptr;
  std::map<InstanceId, LauncherWindow*> editor_windows_;
  std::map<InstanceId, LauncherWindow*> browser_windows_;
  std::map<InstanceId, uint64_t> content_revisions_;
  std::optional<std::string> last_refusal_;
};

// Runs `action` on the UI thread after the current update.
void defer(Session& session, std::function<void()> action);

}  // namespace vantor::ui
