/*
 * Sets up a plain Qt main window with a fixed starting size, whose only visible content is a title
 * label centred at the top.
 */
#include "ui/main_window.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace vantor::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("launcher");
  setWindowTitle("Vantor");
  setWindowIcon(QIcon(":/icons/vantor.svg"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* title = new QLabel("Vantor", central);
  title->setObjectName("launcher-title");
  QFont f = title->font();
  f.setPointSizeF(20);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  layout->addWidget(title, 0, Qt::AlignHCenter | Qt::AlignTop);
  // The stretch takes the spare height, which keeps the title at the top.
  layout->addStretch();
  setCentralWidget(central);
  resize(1100, 700);
}

}  // namespace vantor::ui
