#pragma once

// The native multi-file open dialog behind the content code's file-dialog interface. A worker
// asks for it; the dialog itself always runs on the UI thread, and the worker waits for the
// answer.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "game/content/file_picker.h"

namespace vantor::ui {

// TEST ONLY: stands in for QFileDialog::getOpenFileNames (parent, title, filter).
using OpenFilesHook = std::function<QStringList(QWidget*, const QString&, const QString&)>;
void set_open_files_hook(OpenFilesHook hook);

// "Minecraft mods (.jar) (*.jar)"
QString dialog_filter_text(const game::content::FileDialogRequest& request);

// "Norvale mods (*.nvmod *.nvnmod)": the companion picker's one filter for the kind.
QString norvale_dialog_filter_text(game::ContentKind kind);

// The companion instances' picker: several files of the kind's filter at once. A worker may
// ask; the dialog runs on the UI thread over the active window. Cancelled: no paths.
std::vector<std::filesystem::path> pick_norvale_content_files(game::ContentKind kind);

class QtFileDialogs : public game::content::FileDialogs {
 public:
  // `parent` is the window the dialog belongs to; it may go away before the dialog opens.
  explicit QtFileDialogs(QWidget* parent);
  std::vector<std::filesystem::path> open_files(
      const game::content::FileDialogRequest& request) override;

 private:
  QWidget* parent_;
};

}  // namespace vantor::ui
