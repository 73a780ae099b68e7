#pragma once

// Layout pieces that keep a row of controls whole in a narrow window: a layout that wraps its
// items onto further lines instead of squeezing or scrolling them, and a one-line label that
// cuts a text too long for it with an ellipsis and shows the whole text as its tooltip.

#include <QLabel>
#include <QLayout>
#include <QList>

namespace vantor::ui {

// Items left to right at their preferred sizes, wrapping to a new line where the next one does
// not fit. Hidden widgets take no place. Its height follows its width, so the layouts above it
// give it as many lines as the width needs.
class FlowLayout final : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only measures when `apply` is false); returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
};

// A label of one line whose text is painted cut short with an ellipsis when the label is too
// narrow for it; text() keeps the whole text, and hovering a cut text shows it whole (unless
// the label has a tooltip of its own).
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

  bool elided() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace vantor::ui
