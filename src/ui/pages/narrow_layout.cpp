/*
 * A wrapping layout and a label that shortens its text. In the layout, heightForWidth() and
 * setGeometry() both go through arrange(), so the height promised to the parent layout matches the
 * lines really placed. The label keeps its full text and works out the shortened form at each
 * paint, so resizing needs no bookkeeping.
 */
#include "ui/pages/narrow_layout.h"

#include "ui/pages/page_parts.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

namespace vantor::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

// QLayout leaves its items to the subclass, so they are deleted here. Deleting an item does not
// delete the widget it stands for.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
// Qt walks a layout by raising the index until it gets null, so an index out of range must return
// null rather than fail.
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest item; the height at that width is asked through heightForWidth.
  QSize size;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
  // Every item on one line.
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
    ++shown;
  }
  // Gaps lie only between shown items: three items 40 wide with a gap of 6 give 120 + 12 = 132.
  if (shown > 1) width += (shown - 1) * spacing();
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Walks the items with a cursor, starting a new line when one does not fit. In a width of 100 with
// gap 6 and no margins, items 40, 40 and 30 wide and 20 high go to x 0 and 46; the third would end
// at 122, so it moves to y 26 and the height is 46.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = spacing();
  int x = area.x(), y = area.y(), line = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
    // The first test keeps an item at the start of a line from wrapping again, which would leave
    // an empty line. QRect::right() is the last pixel inside, hence the + 1.
    if (x > area.x() && x + size.width() > area.right() + 1) {
      x = area.x();
      y += line + gap;
      line = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + gap;
    line = std::max(line, size.height());
  }
  const QMargins margins = contentsMargins();
  return y + line - rect.y() + margins.bottom();
}

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored lets a layout make the label narrower than its text; with the usual policy the text's
  // width would hold the row open and nothing would be cut.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

bool ElidedLabel::elided() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

// Draws frame and text itself, as QLabel would paint the full text and clip it.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), mode_, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                        shown, foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    // When the text fits, a tooltip still showing from elsewhere is hidden. The event counts as
    // handled either way.
    if (elided())
      QToolTip::showText(help->globalPos(), plain_tooltip(text()), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}

}  // namespace vantor::ui
