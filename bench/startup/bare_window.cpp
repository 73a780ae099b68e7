// The floor of the start-up benchmark: Qt's own cost of showing one top-level window of the
// launcher's size, with nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Bare Qt window");
  window.resize(1100, 760);
  window.show();
  return QApplication::exec();
}
