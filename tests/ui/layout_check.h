#pragma once

// What a person would see as a broken layout in a window at its present size: a button,
// checkbox or one-line label narrower than its text, tabs pushed behind scroll arrows, a
// control cut off by the area around it (a toolbar scrolled sideways among them), and two
// visible buttons with the same words. Vertical scrolling of a scroll area is fine.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "ui/pages/narrow_layout.h"

namespace vantor::ui::test_layout {

inline std::string describe(const QWidget* widget) {
  std::string name = widget->objectName().toStdString();
  if (name.empty()) name = widget->metaObject()->className();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    name += " \"" + button->text().toStdString() + "\"";
  else if (const auto* label = qobject_cast<const QLabel*>(widget))
    name += " \"" + label->text().toStdString() + "\"";
  return name;
}

// Whether an ancestor of `widget` (up to its window) cuts part of it off: sideways by any
// ancestor, top to bottom only by one that does not scroll.
inline const QWidget* clipping_ancestor(const QWidget* widget) {
  const QWidget* window = widget->window();
  bool scrolls = false;
  for (const QWidget* ancestor = widget->parentWidget(); ancestor;
       ancestor = ancestor->parentWidget()) {
    const QRect rect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
    const auto* area = qobject_cast<const QAbstractScrollArea*>(ancestor->parentWidget());
    // Past a scroll area's viewport the widget may lie above or below what is in view.
    scrolls = scrolls || (area && area->viewport() == ancestor);
    if (rect.left() < 0 || rect.right() >= ancestor->width()) return ancestor;
    if (!scrolls && (rect.top() < 0 || rect.bottom() >= ancestor->height())) return ancestor;
    if (ancestor == window) break;
  }
  return nullptr;
}

inline std::vector<std::string> layout_faults(QWidget* window) {
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
  std::vector<std::string> faults;
  std::map<QString, int> button_texts;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->window() != window || !widget->isVisible()) continue;
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
      for (auto* arrow : tabs->findChildren<QToolButton*>())
        if (arrow->isVisible()) faults.push_back(describe(tabs) + ": tabs behind scroll arrows");
      if (tabs->count() > 0 && tabs->tabRect(tabs->count() - 1).right() >= tabs->width())
        faults.push_back(describe(tabs) + ": last tab cut off");
    }
    bool checked = false;
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && !qobject_cast<QToolButton*>(button)) {
      checked = true;
      if (button->width() < button->sizeHint().width())
        faults.push_back(describe(button) + ": narrower than its text");
      if (!button->text().isEmpty()) ++button_texts[button->text()];
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      // A label that cuts its own text with an ellipsis shows the rest as its tooltip.
      checked = true;
      const bool plain =
          label->textFormat() == Qt::PlainText ||
          (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
      const int advance = label->fontMetrics().horizontalAdvance(label->text());
      if (plain && !label->wordWrap() && !dynamic_cast<ElidedLabel*>(label) &&
          advance > label->contentsRect().width())
        faults.push_back(describe(label) + ": text cut off");
    }
    if (qobject_cast<QTabBar*>(widget)) checked = true;
    if (!checked) continue;
    if (const QWidget* ancestor = clipping_ancestor(widget))
      faults.push_back(describe(widget) + ": cut off by " + describe(ancestor));
  }
  for (const auto& [text, count] : button_texts)
    if (count > 1) faults.push_back("\"" + text.toStdString() + "\" shown on two buttons");
  return faults;
}

}  // namespace vantor::ui::test_layout
