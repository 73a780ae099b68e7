#pragma once

// The settings page's background work: Detect Java, Test Java and the two file dialogs. Each
// runs on a short-lived thread with copies of what it needs and sends one SettingsEvent back
// over the page's channel; the page applies it on the UI thread.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/channel.h"
#include "core/ui_waker.h"
#include "game/java/discovery.h"

namespace vantor::ui {

enum class JavaProbeMode : uint8_t { Detect, Test };

using DetectedJava = game::java::DiscoveredJava;

struct SettingsEvent {
  struct Detected {
    std::variant<std::vector<DetectedJava>, std::string> outcome;
  };
  struct Tested {
    std::string java_path, max_memory, jvm_args;
    std::variant<uint32_t, std::string> outcome;
  };
  struct Dialog {
    std::string field;  // "java" or "data-directory"
    std::optional<std::filesystem::path> path;
  };
  std::variant<Detected, Tested, Dialog> value;
};

using SettingsChannel = SharedChannel<SettingsEvent>;

struct JavaProbeJob {
  SettingsChannel sender;
  std::string java_path, max_memory, min_memory, jvm_args;
  std::filesystem::path data_dir;
  SharedCancelFlag cancel;
  UiWaker waker;
  JavaProbeMode mode = JavaProbeMode::Detect;
};

// What a probe thread asks of the Java subsystem; tests put a double in.
class JavaRuntimes {
 public:
  virtual ~JavaRuntimes() = default;
  virtual Result<std::vector<DetectedJava>> discover(const std::filesystem::path& data_dir,
                                                     const CancelFlag& cancel) = 0;
  virtual Result<uint32_t> inspect(const std::filesystem::path& java, uint32_t min_memory_mib,
                                   uint32_t max_memory_gib, const std::vector<std::string>& args,
                                   const CancelFlag& cancel) = 0;
};
std::shared_ptr<JavaRuntimes> system_java_runtimes();

// The outcome of Test Java before anything is sent.
std::variant<uint32_t, std::string> test_java(const JavaProbeJob& job, JavaRuntimes& runtimes);
// Body of a probe thread: probes, sends its one event and wakes the UI.
void java_probe_thread(const JavaProbeJob& job, JavaRuntimes& runtimes);

// The native dialogs of the settings page. Each call blocks its (non-UI) thread until the
// dialog closes; none means it was dismissed.
class SettingsDialogs {
 public:
  virtual ~SettingsDialogs() = default;
  virtual std::optional<std::filesystem::path> choose_file(const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> choose_folder(const std::string& title) = 0;
};

// TEST ONLY: stands in for QFileDialog (parent, title, folder?); an empty text is a dismissal.
using SettingsDialogHook = std::function<QString(QWidget*, const QString&, bool)>;
void set_settings_dialog_hook(SettingsDialogHook hook);

// The Qt dialogs, opened on the UI thread on behalf of the asking thread.
class QtSettingsDialogs final : public SettingsDialogs {
 public:
  explicit QtSettingsDialogs(QWidget* parent);
  std::optional<std::filesystem::path> choose_file(const std::string& title) override;
  std::optional<std::filesystem::path> choose_folder(const std::string& title) override;

 private:
  QPointer<QWidget> parent_;
};

// Body of a dialog thread: the executable chooser for "java", the folder chooser otherwise.
void settings_dialog_thread(const std::string& field, SettingsDialogs& dialogs,
                            const SettingsChannel& sender, const UiWaker& waker);

}  // namespace vantor::ui
