#pragma once

// A label of one line of plain text that lays its text out once per size request.

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

namespace vantor::ui {

// QLabel works out its size and minimum size together and lays its text out three times for
// them (as wide as it likes, at an unbounded width and at no width at all); for text that
// never wraps the three answers are the same, and with the launcher's font each layout is the
// dearest step of building a page. This label lays such text out once, the way QLabel does,
// and remembers the answer while nothing it depends on changes. Anything else (wrapping, rich
// or selectable text, a picture, a buddy) is left to QLabel.
class LineLabel final : public QLabel {
 public:
  explicit LineLabel(QWidget* parent = nullptr);
  LineLabel(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Everything QLabel's answer for one line of plain text depends on.
  struct Inputs {
    QString text;
    QFont font;
    QMargins contents_margins;
    QSize minimum_size;
    int margin = 0;
    int indent = 0;
    int frame_width = 0;
    int alignment = 0;
    bool operator==(const Inputs&) const = default;
  };
  bool laid_out_by_qlabel() const;
  QSize line_size() const;

  mutable Inputs remembered_for_;
  mutable QSize size_;
  mutable bool remembered_ = false;
};

}  // namespace vantor::ui
