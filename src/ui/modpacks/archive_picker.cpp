/*
 * Lets the user choose one archive file and starts reading it through the session. `pick` raises
 * `picker_open` and asks either the hook or a file dialog; both end in `chosen`, which lowers the
 * flag and, when a path came, starts the read and gives its outcome to the page. The flag lives in
 * the page's state: `pick` does nothing while it is set, and `chosen` ignores an answer while it
 * is clear.
 */
#include "ui/modpacks/archive_picker.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/pages/file_dialogs.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
namespace fs = std::filesystem;

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
ArchivePickerHook& picker_hook() {
  static ArchivePickerHook hook;
  return hook;
}

}  // namespace

void set_archive_picker_hook(ArchivePickerHook hook) {
  std::lock_guard lock(hook_mutex());
  picker_hook() = std::move(hook);
}

ArchivePicker::ArchivePicker(PackPageHost& page, QWidget* owner)
    : QObject(owner), page_(page), owner_(owner) {}

ArchivePicker::~ArchivePicker() {
  // The dialog's parent is the window, not this picker, so it would outlive the picker. The
  // QPointer is null once the dialog has deleted itself on closing.
  if (dialog_) dialog_->deleteLater();
}

void ArchivePicker::pick() {
  if (state().picker_open || view().session().instance_operation_running()) return;
  ArchivePickerHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied under the lock and called later without it, so a hook may take as long as it needs.
    hook = picker_hook();
  }
  state().picker_open = true;
  state().notice.reset();
  if (hook) {
    // The stand-in answers on the next pass of the event loop, as a real dialog would.
    QMetaObject::invokeMethod(
        this, [this, hook] { chosen(hook()); }, Qt::QueuedConnection);
    page_.refresh();
    return;
  }
  // The dialog is window-modal and asynchronous, so the window keeps drawing while it is open.
  auto* dialog = new QFileDialog(owner_->window(), "Import an instance archive");
  dialog->setObjectName("pack-archive-dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  size_file_dialog(*dialog);
  dialog->setNameFilter("Instance archives (*.vantor *.mrpack)");
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& file) { chosen(fs::path(to_std(file))); });
  // Cancelling also goes through `chosen`; otherwise `picker_open` would stay set and block the
  // next pick.
  connect(dialog, &QFileDialog::rejected, this, [this] { chosen(std::nullopt); });
  dialog_ = dialog;
  dialog->open();
  page_.refresh();
}

void ArchivePicker::chosen(std::optional<fs::path> path) {
  if (!state().picker_open) return;
  state().picker_open = false;
  if (path) {
    // An archive has no catalog pack behind it. With none selected, stepping back from its review
    // leads to the results instead of a pack's detail.
    state().selected_pack.reset();
    const Status outcome = view().session().run(
        [&](ls::LauncherState& state) { return ls::start_read_instance_archive(state, *path); });
    page_.set_outcome(outcome);
  }
  page_.refresh();
}

}  // namespace vantor::ui::modpacks
