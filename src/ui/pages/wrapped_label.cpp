#include "ui/pages/wrapped_label.h"

#include <QEvent>
#include <QPixmap>

namespace vantor::ui {

namespace {
// A pass asks for a handful of widths: the one offered, the one left after a neighbour's
// share, the one of a narrower window.
constexpr size_t kRememberedWidths = 6;
}  // namespace

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
}

WrappedLabel::Inputs WrappedLabel::inputs() const {
  return Inputs{text(),
                font(),
                contentsMargins(),
                minimumSize(),
                maximumSize(),
                margin(),
                indent(),
                frameWidth(),
                static_cast<int>(alignment()),
                static_cast<int>(textFormat()),
                static_cast<int>(layoutDirection()),
                wordWrap(),
                pixmap().cacheKey()};
}

int WrappedLabel::heightForWidth(int width) const {
  Inputs now = inputs();
  if (!(now == remembered_for_)) {
    remembered_for_ = std::move(now);
    heights_.clear();
  }
  for (const auto& [known, height] : heights_)
    if (known == width) return height;
  const int height = QLabel::heightForWidth(width);
  if (heights_.size() == kRememberedWidths) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void WrappedLabel::changeEvent(QEvent* event) {
  // A style can change what the text is laid out with without touching any input above.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
    heights_.clear();
  QLabel::changeEvent(event);
}

}  // namespace vantor::ui
