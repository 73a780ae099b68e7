/*
 * Asks for files or folders through a QFileDialog that is sized before it opens. Each chooser
 * builds its dialog on the stack, sets the mode, and hands it to run(), which blocks until the
 * dialog closes and returns the chosen paths. Choosers that want one path pass that list through
 * first(), so cancelling ends as an empty string.
 */
#include "ui/pages/file_dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include "ui/theme.h"

namespace vantor::ui {

namespace {

// Room for the four columns of the detail view and the side panel, at scale 1.
constexpr int kDialogWidth = 880, kDialogHeight = 540;
// The share of the screen a dialog may take at most.
constexpr double kScreenShare = 0.9;
constexpr int kBaseFontPx = 14;

// Sizing comes before exec(), which shows the dialog and returns only when it is closed.
QStringList run(QFileDialog& dialog) {
  size_file_dialog(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString first(const QStringList& files) { return files.isEmpty() ? QString() : files.front(); }

}  // namespace

void size_file_dialog(QFileDialog& dialog) {
  // The cast comes before the division because integer division would lose the fraction. If 14 px
  // scales to 21, the scale is 1.5 and the wanted size 1320 by 810.
  const double scale = static_cast<double>(scaled_font_px(kBaseFontPx)) / kBaseFontPx;
  QSize size(static_cast<int>(kDialogWidth * scale), static_cast<int>(kDialogHeight * scale));
  size = size.expandedTo(dialog.sizeHint());
  const QWidget* parent = dialog.parentWidget();
  // The screen limit is applied last so that it wins over the size hint: on an available area of
  // 1280 by 720, 1320 by 810 becomes 1152 by 648. With no screen the size stays unbounded.
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QSize area = screen->availableGeometry().size();
    size = size.boundedTo(QSize(static_cast<int>(area.width() * kScreenShare),
                                static_cast<int>(area.height() * kScreenShare)));
  }
  dialog.resize(size);
}

QString choose_open_file(QWidget* parent, const QString& title, const QString& filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return first(run(dialog));
}

QStringList choose_open_files(QWidget* parent, const QString& title, const QString& filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  return run(dialog);
}

QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Without a proposal the name field is left as the dialog sets it.
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
  return first(run(dialog));
}

QString choose_directory(QWidget* parent, const QString& title) {
  QFileDialog dialog(parent, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  return first(run(dialog));
}

}  // namespace vantor::ui
