#pragma once

// ui/modpacks/: the Modpacks page and its steps: results, pack detail, review, archive picker.

// The archive import picker: asks for one .mrpack or .vantor file and hands it to the
// Session's archive read, whose prepared pack the review then shows.

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>

#include "ui/modpacks/pack_state.h"

class QFileDialog;
class QWidget;

namespace vantor::ui::modpacks {

// TEST ONLY: stands in for the archive dialog; returns the chosen file, or none (cancelled).
using ArchivePickerHook = std::function<std::optional<std::filesystem::path>()>;
void set_archive_picker_hook(ArchivePickerHook hook);

class ArchivePicker final : public QObject {
 public:
  // `owner` is the page: the dialog opens over its window.
  ArchivePicker(PackPageHost& page, QWidget* owner);
  ~ArchivePicker() override;

  void pick();
  // Hands a chosen file (or a cancelled dialog) to the page.
  void chosen(std::optional<std::filesystem::path> path);

 private:
  ModpacksPageState& state() { return page_.page_state(); }
  Launcher& view() const { return page_.launcher(); }

  PackPageHost& page_;
  QWidget* owner_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace vantor::ui::modpacks
