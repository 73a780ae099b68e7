#include "ui/content/content_widgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextDocument>

#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

QLabel* plain_label(QWidget* parent, const char* id, bool wrap) {
  auto* label = new QLabel(parent);
  if (id) label->setObjectName(id);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

QLabel* muted_label(QWidget* parent, const char* id) {
  auto* label = plain_label(parent, id, true);
  QFont small = label->font();
  small.setPixelSize(12);
  label->setFont(small);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  return label;
}

void set_enabled(QWidget* widget, bool on, const QString& why) {
  widget->setEnabled(on);
  text_tooltip(*widget, on ? QString() : why);
}

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

void ActivatableRow::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (activate_) activate_();
}

void ActivatableRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    if (activate_) activate_();
    return;
  }
  QFrame::keyPressEvent(event);
}

void set_catalog_markdown(QTextBrowser& view, const QString& text) {
  view.document()->setMarkdown(
      text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                            QTextDocument::MarkdownNoHTML));
}

}  // namespace vantor::ui::content
