#pragma once

// ui/console/: the console page and the colouring of game output.

// Colours the console's output by log entry: warnings amber, errors red (with the stack
// trace lines that belong to them), trace and debug lines muted; the level word of a
// warning or an error is bold.

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace vantor::ui {

class ConsoleHighlighter final : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit ConsoleHighlighter(QTextDocument* document);

  // The colour a line of the given entry severity (0 normal, 1 warning, 2 error) is drawn
  // in; invalid for normal lines, which keep the text colour.
  static QColor severity_colour(int severity);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QTextCharFormat warning_;
  QTextCharFormat error_;
  QTextCharFormat muted_;
};

}  // namespace vantor::ui
