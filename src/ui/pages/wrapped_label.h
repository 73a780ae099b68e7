#pragma once

// A word-wrapped label that remembers the heights it has laid out for a few widths.

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>
#include <utility>
#include <vector>

namespace vantor::ui {

// A layout asks a wrapped label for its height at a width several times in each pass, and
// QLabel lays its text out anew for every answer; with the launcher's font, shaping that text
// is the dearest step of building a page. This label answers a width it has answered before
// from memory, as long as nothing its layout depends on has changed.
class WrappedLabel final : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);
  WrappedLabel(const QString& text, QWidget* parent);

  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Everything besides the width that QLabel's answer depends on.
  struct Inputs {
    QString text;
    QFont font;
    QMargins contents_margins;
    QSize minimum_size;
    QSize maximum_size;
    int margin = 0;
    int indent = 0;
    int frame_width = 0;
    int alignment = 0;
    int text_format = 0;
    int direction = 0;
    bool word_wrap = false;
    qint64 pixmap_key = 0;
    bool operator==(const Inputs&) const = default;
  };
  Inputs inputs() const;

  mutable Inputs remembered_for_;
  mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace vantor::ui
