#include "ui/editor/export_picker.h"

#include <QCoreApplication>
#include <QWidget>
#include <mutex>

#include "platform/thread.h"
#include "ui/pages/file_dialogs.h"
#include "ui/ui_thread.h"

namespace vantor::ui {

namespace {

constexpr const char* kPickerThreadName = "vantor-export-picker";

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
SaveFileHook& hook_slot() {
  static SaveFileHook hook;
  return hook;
}

QString run_save_dialog(QWidget* parent, const QString& proposed) {
  const QString title = QStringLiteral("Export instance");
  const QString filter = QStringLiteral("Vantor instance archive (*.vantor)");
  SaveFileHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) return hook(parent, title, proposed, filter);
  return choose_save_file(parent, title, proposed, filter);
}

}  // namespace

// The dialog itself runs on the UI thread; this thread waits for its answer so the UI never
// does.
std::optional<std::string> run_export_picker(QPointer<QWidget> parent, QString proposed) {
  platform::set_current_thread_name(kPickerThreadName);
  if (!QCoreApplication::instance()) return std::nullopt;
  // A window that has closed meanwhile shows no dialog, and a question the UI can no longer
  // run is cancelled: both are a dismissal, not a fault.
  const std::optional<QString> chosen = answer_on_ui_thread(
      [parent, proposed] { return parent ? run_save_dialog(parent.data(), proposed) : QString(); });
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  return chosen->toStdString();
}

void set_save_file_hook(SaveFileHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

}  // namespace vantor::ui
