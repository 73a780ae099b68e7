#include "ui/console/console_highlighter.h"

#include <optional>

#include "ui/model/console_text.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace {
const QColor kWarning(0xf0, 0xb4, 0x29);
const QColor kError(0xf8, 0x71, 0x71);
}  // namespace

ConsoleHighlighter::ConsoleHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  warning_.setForeground(kWarning);
  error_.setForeground(kError);
  muted_.setForeground(kMutedText);
}

QColor ConsoleHighlighter::severity_colour(int severity) {
  switch (severity) {
    case 1:
      return kWarning;
    case 2:
      return kError;
    default:
      return {};
  }
}

void ConsoleHighlighter::highlightBlock(const QString& text) {
  // The block state carries the severity of the entry the line belongs to, so the lines of
  // a stack trace take the colour of the error above them.
  const int before = previousBlockState();
  const std::optional<uint8_t> previous =
      before < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(before));
  const QByteArray utf8 = text.toUtf8();
  const std::string_view line(utf8.constData(), static_cast<size_t>(utf8.size()));
  const ConsoleLineKind kind = classify_console_line(line);
  const uint8_t severity = console_entry_severity(line, kind.line_class, previous);
  setCurrentBlockState(severity);

  const QTextCharFormat* format = severity == 2   ? &error_
                                  : severity == 1 ? &warning_
                                  : kind.line_class == ConsoleLineClass::TraceOrDebug ? &muted_
                                                                                      : nullptr;
  if (format) setFormat(0, static_cast<int>(text.size()), *format);
  const bool loud =
      kind.line_class == ConsoleLineClass::Warning || kind.line_class == ConsoleLineClass::Error;
  if (loud && kind.word_end > kind.word_begin) {
    // Byte offsets of the level word, turned into offsets of the UTF-16 text.
    const auto start =
        QString::fromUtf8(utf8.constData(), static_cast<qsizetype>(kind.word_begin)).size();
    const auto length = QString::fromUtf8(utf8.constData() + kind.word_begin,
                                          static_cast<qsizetype>(kind.word_end - kind.word_begin))
                            .size();
    QTextCharFormat word = format ? *format : QTextCharFormat();
    word.setFontWeight(QFont::Bold);
    setFormat(static_cast<int>(start), static_cast<int>(length), word);
  }
}

}  // namespace vantor::ui
