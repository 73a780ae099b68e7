/*
 * Lets any thread ask for the native multi-file open dialog: each picker builds its title and
 * filter as plain strings, hands a lambda to the UI thread and turns the answer into paths. Both
 * pickers meet in run_dialog, where a hook, if one is set, answers instead of the real dialog.
 * Threads share the hook, so a mutex guards it.
 */
#include "ui/content_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <mutex>

#include "game/norvale_content/import.h"
#include "ui/pages/file_dialogs.h"
#include "ui/ui_thread.h"

namespace vantor::ui {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
OpenFilesHook& hook_slot() {
  static OpenFilesHook hook;
  return hook;
}

QStringList run_dialog(QWidget* parent, const QString& title, const QString& filter) {
  // The hook is copied under the lock but called after its release: a dialog can stay open for
  // long, and a hook that calls set_open_files_hook() would deadlock on this mutex.
  OpenFilesHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) return hook(parent, title, filter);
  return choose_open_files(parent, title, filter);
}

std::vector<std::filesystem::path> to_paths(const std::optional<QStringList>& picked) {
  std::vector<std::filesystem::path> paths;
  // No answer at all ends up the same as an empty selection: no paths.
  if (!picked) return paths;
  paths.reserve(static_cast<size_t>(picked->size()));
  for (const QString& file : *picked) paths.emplace_back(file.toStdString());
  return paths;
}

}  // namespace

void set_open_files_hook(OpenFilesHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

QString dialog_filter_text(const game::content::FileDialogRequest& request) {
  // One arg() call takes both values, so a "%2" inside the filter name is not replaced by the
  // extension.
  return QStringLiteral("%1 (*.%2)")
      .arg(QString::fromStdString(request.filter_name), QString::fromStdString(request.extension));
}

QtFileDialogs::QtFileDialogs(QWidget* parent) : parent_(parent) {}

std::vector<std::filesystem::path> QtFileDialogs::open_files(
    const game::content::FileDialogRequest& request) {
  const QString title = QString::fromStdString(request.title);
  const QString filter = dialog_filter_text(request);
  // If the window is destroyed while the request waits for the UI thread, this pointer gives the
  // dialog a null parent.
  QPointer<QWidget> parent(parent_);
  const std::optional<QStringList> picked =
      answer_on_ui_thread([parent, title, filter] { return run_dialog(parent.data(), title, filter); });
  return to_paths(picked);
}

QString norvale_dialog_filter_text(game::ContentKind kind) {
  const auto filter = game::norvale_content::norvale_content_picker_filter(kind);
  QStringList patterns;
  for (const auto& extension : filter.extensions)
    patterns.push_back(QStringLiteral("*.") + QString::fromStdString(extension));
  return QStringLiteral("%1 (%2)").arg(QString::fromStdString(filter.name),
                                       patterns.join(QLatin1Char(' ')));
}

std::vector<std::filesystem::path> pick_norvale_content_files(game::ContentKind kind) {
  const QString title = QStringLiteral("Add Norvale %1")
                            .arg(QString::fromUtf8(game::content_kind_display_name(kind).data(),
                                                   game::content_kind_display_name(kind).size())
                                     .toLower());
  const QString filter = norvale_dialog_filter_text(kind);
  // The active window is looked up inside the lambda because widgets may be touched only on the UI
  // thread.
  return to_paths(answer_on_ui_thread(
      [title, filter] { return run_dialog(QApplication::activeWindow(), title, filter); }));
}

}  // namespace vantor::ui
