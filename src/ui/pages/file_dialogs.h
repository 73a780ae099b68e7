#pragma once

// The launcher's file dialogs. Qt's own dialog opens at the size of its widgets' hints, which
// cuts the columns of its file list; these open it large enough to read them, within the screen.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace vantor::ui {

// Gives a file dialog room for its name, size, type and date columns at the interface scale.
void size_file_dialog(QFileDialog& dialog);

// The usual questions; an empty answer (or list) when the dialog was cancelled.
QString choose_open_file(QWidget* parent, const QString& title, const QString& filter = {});
QStringList choose_open_files(QWidget* parent, const QString& title, const QString& filter);
QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter);
QString choose_directory(QWidget* parent, const QString& title);

}  // namespace vantor::ui
