/*
 * Runs the settings page's slow work on the calling thread and reports each outcome as one event
 * on a channel. A probe either lists the installed Java runtimes or checks the form's Java
 * settings and then inspects the chosen executable; failures travel as text in the same event.
 * File and folder questions are carried to the UI thread and block the asking thread until
 * answered. Both thread bodies send first and wake the UI afterwards. The one state shared between
 * threads here is the dialog hook, which a mutex guards.
 */
#include "ui/settings/settings_work.h"

#include <QFileDialog>
#include <QPointer>
#include <mutex>

#include "core/text.h"
#include "game/launch_settings.h"
#include "ui/pages/file_dialogs.h"
#include "ui/settings/settings_form.h"
#include "ui/ui_thread.h"

namespace vantor::ui {

namespace {

class SystemJavaRuntimes final : public JavaRuntimes {
 public:
  Result<std::vector<DetectedJava>> discover(const std::filesystem::path& data_dir,
                                             const CancelFlag& cancel) override {
    return game::java::discover_installed_javas(data_dir, cancel);
  }
  Result<uint32_t> inspect(const std::filesystem::path& java, uint32_t min_memory_mib,
                           uint32_t max_memory_gib, const std::vector<std::string>& args,
                           const CancelFlag& cancel) override {
    return game::java::inspect_java_executable(java, min_memory_mib, max_memory_gib, args, cancel);
  }
};

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
SettingsDialogHook& hook_slot() {
  static SettingsDialogHook hook;
  return hook;
}

// With no hook installed, the `folder` flag picks between the directory chooser and the file
// chooser.
QString run_dialog(QWidget* parent, const QString& title, bool folder) {
  SettingsDialogHook hook;
  {
    // The hook is copied under the lock and called after its release. Held during the call, the
    // lock would block set_settings_dialog_hook for as long as the dialog stays open, and a hook
    // that replaced itself would deadlock.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) return hook(parent, title, folder);
  return folder ? choose_directory(parent, title) : choose_open_file(parent, title);
}

std::optional<std::filesystem::path> ask(const QPointer<QWidget>& parent,
                                         const std::string& title_text, bool folder) {
  const QString title = QString::fromStdString(title_text);
  // A page that has closed meanwhile reads no answer: its dialog is not shown, and neither is
  // one the UI can no longer run. Both count as a dismissal.
  const std::optional<QString> picked = answer_on_ui_thread([parent, title, folder] {
    return parent ? run_dialog(parent.data(), title, folder) : QString();
  });
  if (!picked || picked->isEmpty()) return std::nullopt;
  return std::filesystem::path(picked->toStdString());
}

}  // namespace

std::shared_ptr<JavaRuntimes> system_java_runtimes() {
  return std::make_shared<SystemJavaRuntimes>();
}

// Yields the number that inspect reports, or the text of the first check that fails; the
// executable is inspected only once every field has passed.
std::variant<uint32_t, std::string> test_java(const JavaProbeJob& job, JavaRuntimes& runtimes) {
  const std::string_view java = trim_white_space(job.java_path);
  if (java.empty()) return std::string("Choose a Java executable or detect an installed runtime first.");
  auto max_gib = parse_settings_integer(job.max_memory, 1, 256, "Maximum memory", UINT32_MAX);
  if (!max_gib) return max_gib.error().full_text();
  // The maximum has to be parsed first because it bounds the minimum, with GiB turned into MiB: a
  // maximum of 4 gives an upper bound of 4096.
  auto min_mib = parse_settings_integer(job.min_memory, 128, *max_gib * 1024, "Minimum memory",
                                        UINT32_MAX);
  if (!min_mib) return min_mib.error().full_text();
  // Only the JVM arguments are filled in, so the other launch settings keep their defaults during
  // validation.
  game::LaunchSettings only_jvm;
  only_jvm.jvm_args = job.jvm_args;
  if (Status valid = game::validate_launch_settings(only_jvm); !valid)
    return valid.error().full_text();
  auto words = game::split_arguments(job.jvm_args);
  if (!words) return words.error().full_text();
  auto major = runtimes.inspect(std::filesystem::path(std::string(java)),
                                static_cast<uint32_t>(*min_mib), static_cast<uint32_t>(*max_gib),
                                *words, job.cancel ? *job.cancel : never_cancelled());
  if (!major) return major.error().full_text();
  return *major;
}

void java_probe_thread(const JavaProbeJob& job, JavaRuntimes& runtimes) {
  SettingsEvent event;
  if (job.mode == JavaProbeMode::Test) {
    // The event carries the texts that were tested, the path still untrimmed, so the result stays
    // tied to its input.
    event.value = SettingsEvent::Tested{job.java_path, job.max_memory, job.jvm_args,
                                        test_java(job, runtimes)};
  } else {
    auto found = runtimes.discover(job.data_dir, job.cancel ? *job.cancel : never_cancelled());
    // An empty list is still a success; only a failed discovery puts text in the outcome.
    SettingsEvent::Detected detected;
    if (found)
      detected.outcome = std::move(*found);
    else
      detected.outcome = found.error().full_text();
    event.value = std::move(detected);
  }
  // A channel that Cancel replaced refuses the send; the result is meant to be lost then.
  job.sender->send(std::move(event));
  // Waking comes after the send, so the event is already in the channel when the UI looks. The
  // waker may be empty.
  if (job.waker) job.waker(std::chrono::nanoseconds::zero());
}

// An empty hook brings the real dialogs back.
void set_settings_dialog_hook(SettingsDialogHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

QtSettingsDialogs::QtSettingsDialogs(QWidget* parent) : parent_(parent) {}

std::optional<std::filesystem::path> QtSettingsDialogs::choose_file(const std::string& title) {
  return ask(parent_, title, false);
}

std::optional<std::filesystem::path> QtSettingsDialogs::choose_folder(const std::string& title) {
  return ask(parent_, title, true);
}

void settings_dialog_thread(const std::string& field, SettingsDialogs& dialogs,
                            const SettingsChannel& sender, const UiWaker& waker) {
  std::optional<std::filesystem::path> path =
      field == "java" ? dialogs.choose_file("Choose Java executable")
                      : dialogs.choose_folder("Choose game data directory");
  // A dismissal is sent too, as an event without a path, so the receiver learns that the dialog
  // for `field` has ended.
  sender->send(SettingsEvent{SettingsEvent::Dialog{field, std::move(path)}});
  if (waker) waker(std::chrono::nanoseconds::zero());
}

}  // namespace vantor::ui
