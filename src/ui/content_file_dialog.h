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
