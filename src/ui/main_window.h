/*
 * A Qt main window that its constructor sets up completely.
 */
#pragma once

#include <QMainWindow>

namespace vantor::ui {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace vantor::ui
