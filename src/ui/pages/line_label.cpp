#include "ui/pages/line_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPicture>
#include <QPixmap>
#include <QStyle>
#include <QTextDocument>
#include <utility>

namespace vantor::ui {

namespace {
// QLabel's bounds for laying out text that has no width of its own to keep to.
constexpr int kFreeExtent = 2000;
}  // namespace

LineLabel::LineLabel(QWidget* parent) : QLabel(parent) {}

LineLabel::LineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

bool LineLabel::laid_out_by_qlabel() const {
  if (wordWrap() || buddy() || movie() || !pixmap().isNull() || !picture().isNull()) return true;
  if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))
    return true;
  // A label that takes focus or shows rich text is laid out by a text document.
  if (focusPolicy() != Qt::NoFocus) return true;
  const Qt::TextFormat format = textFormat();
  if (format == Qt::RichText || format == Qt::MarkdownText) return true;
  return format == Qt::AutoText && Qt::mightBeRichText(text());
}

QSize LineLabel::line_size() const {
  Inputs now{text(),   font(),   contentsMargins(), minimumSize(),
             margin(), indent(), frameWidth(),      static_cast<int>(alignment())};
  if (remembered_ && now == remembered_for_) return size_;
  // As QLabel: twice the margin around the text, the indent (or, with a frame and no indent,
  // the width of an "x") beside it on the side it is aligned to, centring left out so that no
  // rounding changes the size.
  const QFontMetrics metrics = fontMetrics();
  const int align = QStyle::visualAlignment(
      text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
  int hextra = 2 * now.margin;
  int vextra = hextra;
  int indent = now.indent;
  if (indent < 0 && now.frame_width) indent = metrics.horizontalAdvance(u'x') - now.margin * 2;
  if (indent > 0) {
    if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += indent;
    if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += indent;
  }
  // QLabel expands tabs in every text it shows.
  const int flags = (align & ~(Qt::AlignVCenter | Qt::AlignHCenter)) | Qt::TextExpandTabs;
  const QMargins& margins = now.contents_margins;
  const int width = kFreeExtent - (hextra + margins.left() + margins.right());
  const QRect bounds = metrics.boundingRect(0, 0, width, kFreeExtent, flags, now.text);
  size_ = QSize(bounds.width() + hextra + margins.left() + margins.right(),
                bounds.height() + vextra + margins.top() + margins.bottom())
              .expandedTo(now.minimum_size);
  remembered_for_ = std::move(now);
  remembered_ = true;
  return size_;
}

QSize LineLabel::sizeHint() const {
  if (laid_out_by_qlabel()) return QLabel::sizeHint();
  ensurePolished();
  return line_size();
}

QSize LineLabel::minimumSizeHint() const {
  if (laid_out_by_qlabel()) return QLabel::minimumSizeHint();
  ensurePolished();
  return line_size();
}

void LineLabel::changeEvent(QEvent* event) {
  // A style can change what the text is laid out with without touching any input above.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
    remembered_ = false;
  QLabel::changeEvent(event);
}

}  // namespace vantor::ui
