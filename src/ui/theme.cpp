#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace vantor::ui {

void apply_theme(QApplication& app) {
  QFontDatabase::addApplicationFont(":/fonts/Inter-Regular.otf");
  QFontDatabase::addApplicationFont(":/fonts/Inter-SemiBold.otf");
  QFont font("Inter");
  font.setPointSizeF(10);
  app.setFont(font);

  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor window(0x1b, 0x1d, 0x21), base(0x14, 0x16, 0x19), text(0xe6, 0xe8, 0xeb);
  const QColor accent(0x2f, 0x9e, 0x6a);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x26, 0x29, 0x2e));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, accent.lighter(130));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x70, 0x78));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x70, 0x78));
  app.setPalette(p);
}

}  // namespace vantor::ui
