#pragma once

// The question where an instance archive goes: the save dialog runs on the UI thread while the
// picker thread waits for its answer, so the UI never waits on it.

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace vantor::ui {

// TEST ONLY: stands in for the native save dialog (parent, title, proposed name, filter); an
// empty answer is a cancelled dialog.
using SaveFileHook =
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
void set_save_file_hook(SaveFileHook hook);

// The body of the picker thread: the chosen path, or none when the dialog was dismissed (or
// `parent` closed meanwhile).
std::optional<std::string> run_export_picker(QPointer<QWidget> parent, QString proposed);

}  // namespace vantor::ui
