/*
 * Stands between the launcher's windows and the one LauncherState it owns. Views call in on the UI
 * thread; the call reads or changes the state, and most changes end in notify() so that views can
 * catch up. Worker results come the other way: a wake token reaches the pump's thread, which posts
 * apply_session_events() to the UI thread, and that takes the results in and emits them. The
 * session also records which window plays which role and counts content changes per instance. On
 * destruction the pump has to stop before the state goes.
 */
#include "ui/session.h"

#include <QDesktopServices>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "launcher_state/workspace_model.h"

namespace vantor::ui {

namespace ls = launcher_state;

// Lets through only a well-formed https address that names a host and carries no user name or
// password. QUrl lower-cases the scheme, so the case it was written in does not matter.
bool may_open_address(std::string_view address) {
  if (address.empty()) return false;
  // Strict parsing makes a malformed address invalid, where the tolerant default would try to
  // repair it.
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                 QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

// Waits on the wake source off the UI thread and posts one application per token. It does
// not take the next token until the UI has started the posted application, and that
// application absorbs a token that arrived meanwhile: wakes made while the UI is busy cost
// one application, however many there were.
class Session::WakePump {
 public:
  WakePump(Session& session, std::shared_ptr<UiWakeSource> source)
      : session_(&session), source_(std::move(source)), thread_([this] { run(); }) {}

  // The thread may be in either of two waits, and both must end before the join: stopping_
  // releases the one on changed_, close() is for the one on the wake source.
  ~WakePump() {
    {
      // The lock is dropped before the join, since the thread needs this mutex to wake up and
      // leave; holding it would deadlock.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    source_->close();
    thread_.join();
  }

  // The UI has started the posted application.
  void started() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    changed_.notify_all();
  }

 private:
  void run() {
    while (source_->wait_for_token()) {
      std::unique_lock lock(mutex_);
      // A token can arrive while the destructor is already stopping the pump; nothing may be
      // posted then.
      if (stopping_) return;
      // Set before posting, with the lock held until the wait below releases it. started()
      // therefore cannot clear the flag too early, which would leave this thread waiting for a
      // call that has already run.
      posted_ = true;
      QMetaObject::invokeMethod(
          session_,
          [session = session_] {
            // The order matters. Absorbing the token before started() keeps the pump from spending
            // it on a second application, and applying last picks up the results behind it. A wake
            // made after this point leaves a new token, so it gets an application of its own.
            session->wakes_->take_token();
            session->pump_->started();
            session->apply_session_events();
          },
          Qt::QueuedConnection);
      changed_.wait(lock, [this] { return !posted_ || stopping_; });
      if (stopping_) return;
    }
  }

  Session* session_;
  std::shared_ptr<UiWakeSource> source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_ = false;
  bool stopping_ = false;
  // Declared last so that the mutex, the condition and the flags exist before run() starts using
  // them.
  std::thread thread_;
};

Session::Session(std::unique_ptr<ls::LauncherState> state, std::shared_ptr<UiWakeSource> wakes,
                 QObject* parent)
    : QObject(parent), state_(std::move(state)), wakes_(std::move(wakes)) {
  // The default opener; open_address() and apply_session_events() both skip opening when this is
  // empty.
  url_opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The thread may see a token before pump_ is assigned. That does no harm, because the posted
  // call is queued and runs only once the event loop gets control. Without a wake source there is
  // no pump, and results wait for a direct call to apply_session_events().
  if (wakes_) pump_ = std::make_unique<WakePump>(*this, wakes_);
}

Session::~Session() {
  // The pump goes first so no application is posted for a state that is being torn down;
  // then the state cancels and joins its workers.
  pump_.reset();
  state_.reset();
}

// An address that may_open_address() refuses is dropped without a message.
void Session::open_address(std::string_view address) {
  if (may_open_address(address) && url_opener_)
    url_opener_(QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                     QUrl::StrictMode));
}

void Session::apply_session_events() {
  ++applications_;
  ls::ApplyReport report = ls::apply_worker_result(*state_);
  // The address is moved out of the report and passes the same check as in open_address(), as it
  // comes from a worker's result.
  if (std::optional<std::string> address = std::exchange(report.address_to_open, std::nullopt)) {
    if (may_open_address(*address) && url_opener_)
      url_opener_(QUrl(QString::fromStdString(*address), QUrl::StrictMode));
  }
  SessionEvent event;
  event.selected = report.select;
  event.removed = report.removed;
  event.account_message = std::move(report.account_message);
  event.changed = report.changed;
  event.game_started = report.game_started;
  // Receivers first learn what this application changed, such as a new selection or a removed
  // instance; the general notification follows.
  emit results_applied(event);
  notify();
}

const ls::Instance* Session::find_instance(InstanceId id) const {
  return ls::find_instance(state_->workspace, id);
}

std::optional<ls::GameJobView> Session::job() const {
  if (!state_->game_service) return std::nullopt;
  return state_->game_service->current_job();
}

// A job can still be reported after it has ended, so its presence alone does not count.
bool Session::job_active() const {
  auto current = job();
  return current && current->active();
}

// Without a save sender, changes have no way to be stored.
bool Session::read_only() const { return !state_->save_sender; }

bool Session::signed_in() const { return state_->account && state_->account->session(); }

bool Session::account_task_running() const {
  return state_->account && state_->account->task_running();
}

bool Session::instance_operation_running() const {
  return state_->operation_worker.has_value();
}

// Needs both the worker and its status: a status left behind without a worker is not a running
// operation.
std::optional<InstanceId> Session::instance_operation_target() const {
  if (!state_->operation_worker || !state_->operation_status) return std::nullopt;
  return state_->operation_status->instance;
}

// Job activity is not part of this list; callers that care about a game job ask job_active() as
// well.
bool Session::pending_work() const {
  return instance_being_created() || save_in_flight() || account_task_running() ||
         instance_operation_running() || content_operation_running();
}

// An instance whose content has not changed in this session reports 0. Callers compare the number
// with one they kept to notice a change.
uint64_t Session::content_revision(InstanceId id) const {
  auto it = content_revisions_.find(id);
  return it == content_revisions_.end() ? 0 : it->second;
}

void Session::window_opened(LauncherWindow* window, Launcher* view) {
  windows_.emplace_back(window, view);
}

// Forgets the window altogether, unlike window_closed(), which drops its roles but leaves it in
// windows_, so views() goes on listing its view until this runs.
void Session::window_ended(LauncherWindow* window) {
  std::erase_if(windows_, [&](const auto& entry) { return entry.first == window; });
  unregister(window);
}

void Session::unregister(LauncherWindow* window) {
  if (main_window_ == window) main_window_ = nullptr;
  // The maps are keyed by instance and only the window is known here, so the entries are searched
  // by value.
  std::erase_if(editor_windows_, [&](const auto& entry) { return entry.second == window; });
  std::erase_if(browser_windows_, [&](const auto& entry) { return entry.second == window; });
}

namespace {
LauncherWindow* entry(const std::map<InstanceId, LauncherWindow*>& map, InstanceId id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// Returns a copy, so a caller can close windows while going through it even though closing erases
// from the map.
std::vector<std::pair<InstanceId, LauncherWindow*>> entries(
    const std::map<InstanceId, LauncherWindow*>& map) {
  return {map.begin(), map.end()};
}
}  // namespace

LauncherWindow* Session::editor_window(InstanceId id) const { return entry(editor_windows_, id); }
LauncherWindow* Session::browser_window(InstanceId id) const { return entry(browser_windows_, id); }
std::vector<std::pair<InstanceId, LauncherWindow*>> Session::editor_windows() const {
  return entries(editor_windows_);
}
std::vector<std::pair<InstanceId, LauncherWindow*>> Session::browser_windows() const {
  return entries(browser_windows_);
}

std::vector<Launcher*> Session::views() const {
  std::vector<Launcher*> views;
  for (const auto& [window, view] : windows_) views.push_back(view);
  return views;
}

void Session::set_main_window(LauncherWindow* window, bool notify_views) {
  main_window_ = window;
  if (notify_views) notify();
}
void Session::clear_main_window() { main_window_ = nullptr; }
// A window already recorded for the instance is replaced in the map, not closed.
void Session::insert_editor_window(InstanceId id, LauncherWindow* window) {
  editor_windows_[id] = window;
  notify();
}
// Removal does not notify, unlike insertion; an id that is not there is ignored.
void Session::remove_editor_window(InstanceId id) { editor_windows_.erase(id); }
void Session::insert_browser_window(InstanceId id, LauncherWindow* window) {
  browser_windows_[id] = window;
  notify();
}
void Session::remove_browser_window(InstanceId id) { browser_windows_.erase(id); }

void Session::window_closed(LauncherWindow* window) {
  unregister(window);
  notify();
}

// Runs the action from the session's event loop after the current handler has returned. If the
// session is destroyed first, the action is dropped with it.
void defer(Session& session, std::function<void()> action) {
  QMetaObject::invokeMethod(&session, std::move(action), Qt::QueuedConnection);
}

// The common path for operations that can be refused. The refusal's text is kept in last_refusal_,
// which a later success does not clear, and views are notified either way. The operation runs
// before this returns, so callers may capture their arguments by reference.
Status Session::run(const std::function<Status(ls::LauncherState&)>& operation) {
  Status outcome = operation(*state_);
  if (!outcome) last_refusal_ = outcome.error().full_text();
  notify();
  return outcome;
}

Status Session::select_instance(InstanceId id) {
  return run([id](ls::LauncherState& state) { return ls::select_instance(state, id); });
}

Status Session::play_instance(InstanceId id, bool launch) {
  return run([&](ls::LauncherState& state) { return ls::request_play(state, id, launch); });
}

Status Session::create_java_instance(std::string_view name, ls::Loader loader,
                                     std::string_view version, std::string_view loader_version) {
  return run([&](ls::LauncherState& state) {
    return ls::create_instance(state, name, loader, version, loader_version);
  });
}

Status Session::create_companion_instance(const game::norvale::Build& build,
                                          std::string_view name) {
  return run([&](ls::LauncherState& state) {
    return ls::create_norvale_instance(state, build, name);
  });
}

Status Session::set_instance_list_view(bool details) {
  return run([details](ls::LauncherState& state) {
    // The preference changes in memory before the save is queued and stays changed if queuing
    // fails; retry_save() can queue it again.
    state.workspace.preferences.instance_list_view = details;
    return ls::set_status_message(state, ls::queue_workspace_save(state));
  });
}

Status Session::save_preferences(const ls::Workspace& draft) {
  return run(
      [&](ls::LauncherState& state) { return ls::validate_preferences(state, draft); });
}

Status Session::retry_save() {
  return run([](ls::LauncherState& state) {
    return ls::set_status_message(state, ls::queue_workspace_save(state));
  });
}

void Session::read_stored_proxy_password() { ls::start_proxy_password_read(*state_); }

void Session::cancel_sign_in() {
  if (state_->account) state_->account->cancel_account_task();
  notify();
}

void Session::load_new_instance_catalogs(bool norvale_source) {
  if (auto* service = game_service()) {
    // The version list is requested only while there is none, so opening the form again does not
    // reload it; builds are asked for only when the form shows that source.
    if (!service->has_game_versions()) service->start_version_list_load(waker());
    if (norvale_source) service->load_norvale_builds(waker(), false);
  }
  notify();
}

void Session::load_form_loader_versions(ls::Loader loader, std::string_view version) {
  if (auto* service = game_service()) service->ensure_loader_versions(loader, version, waker());
  notify();
}

void Session::load_editor_builds() {
  if (auto* service = game_service()) service->load_norvale_builds(waker(), false);
  notify();
}

void Session::load_editor_loader_versions(ls::Loader loader, std::string_view version) {
  load_form_loader_versions(loader, version);
}

void Session::cancel_installation() {
  // Acts only in the preparing phase, so a game that is already running is not stopped from here.
  if (auto current = job(); current && current->phase == ls::kJobPreparing && current->cancel)
    current->cancel->cancel();
  notify();
}

void Session::stop_game(InstanceId instance, const SharedCancelFlag& flag) {
  auto current = job();
  // Comparing the flag's identity ties the request to one run: if the game ended and the same
  // instance was started again, the old flag no longer matches and the new run goes on.
  if (flag && current && current->instance == instance && current->phase == ls::kJobRunning &&
      current->cancel.get() == flag.get())
    flag->cancel();
  notify();
}

void Session::cancel_pending_work() {
  ls::cancel_all_work(*state_);
  notify();
}

void Session::start_content_operation() {
  state_->file_operation_active = true;
  notify();
}

// Pass the instance whose content may have changed, or nothing to end the operation without
// marking a change.
void Session::finish_content_operation(std::optional<InstanceId> target) {
  state_->file_operation_active = false;
  // A missing entry starts at 0, so the first bump stores 1 and differs from the 0 that
  // content_revision() reported before.
  if (target) ++content_revisions_[*target];
  notify();
}

void Session::bump_content_revision(InstanceId id) {
  ++content_revisions_[id];
  notify();
}

}  // namespace vantor::ui
