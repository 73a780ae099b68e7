#include "ui/editor/link_tooltip.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vantor::ui {

QWidget* link_destination_tooltip(const QString& destination, QWidget* parent) {
  auto* tip = new QFrame(parent, Qt::ToolTip);
  tip->setObjectName("link-destination-tooltip");
  tip->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(tip);
  layout->setContentsMargins(8, 4, 8, 4);
  auto* label = new QLabel(tip);
  label->setObjectName("readme-link-destination");
  // Plain text: a destination is shown as written, never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(destination);
  layout->addWidget(label);
  return tip;
}

}  // namespace vantor::ui
