#include "ui/pages/line_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <functional>

#include "test_application.h"

namespace vantor::ui {
namespace {

// A line label gives QLabel's size and minimum size, also after a change to what its text is
// laid out with: each step below changes one such thing, then both sizes are asked again
// (twice, so a remembered answer is compared too). The last steps hand the label to QLabel.
TEST(LineLabelTest, SizesFollowEveryChangeOfTheLayout) {
  test_app::ensure_application();
  const QString words = "Double-click to edit · Ctrl+N to add";
  LineLabel line(words, nullptr);
  QLabel plain(words);
  const std::pair<const char*, std::function<void(QLabel&)>> steps[] = {
      {"first answers", [](QLabel&) {}},
      {"other text", [](QLabel& l) { l.setText("Vantor"); }},
      {"no text", [](QLabel& l) { l.setText({}); }},
      {"text with a tab and an ampersand", [](QLabel& l) { l.setText("Tab\there & there"); }},
      {"semibold, larger",
       [](QLabel& l) {
         QFont font = l.font();
         font.setPixelSize(16);
         font.setWeight(QFont::DemiBold);
         l.setFont(font);
       }},
      {"right and bottom", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
      {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
      {"indent",
       [](QLabel& l) {
         l.setAlignment(Qt::AlignLeft | Qt::AlignTop);
         l.setIndent(25);
       }},
      {"frame without indent",
       [](QLabel& l) {
         l.setIndent(-1);
         l.setFrameStyle(QFrame::Box | QFrame::Plain);
         l.setLineWidth(3);
       }},
      {"margin", [](QLabel& l) { l.setMargin(7); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(12, 3, 40, 5); }},
      {"style sheet colour and padding",
       [](QLabel& l) { l.setStyleSheet("color: #8b949e; padding: 9px 30px;"); }},
      // QLabel keeps the sizes it worked out when only the minimum changes; new text has it
      // work them out again.
      {"minimum size",
       [](QLabel& l) {
         l.setMinimumSize(260, 60);
         l.setText("Minimum");
       }},
      {"minimum size above the text's",
       [](QLabel& l) {
         l.setMinimumSize(500, 90);
         l.setText("Minimum size");
       }},
      {"plain format with markup",
       [](QLabel& l) {
         l.setTextFormat(Qt::PlainText);
         l.setText("<b>not bold</b>");
       }},
      {"markup",
       [](QLabel& l) {
         l.setTextFormat(Qt::AutoText);
         l.setText("<b>Bold</b> and <i>italic</i>");
       }},
      {"selectable",
       [](QLabel& l) {
         l.setText("Selectable");
         l.setTextInteractionFlags(Qt::TextSelectableByMouse);
       }},
      {"wrapped",
       [](QLabel& l) {
         l.setTextInteractionFlags(Qt::NoTextInteraction);
         l.setWordWrap(true);
         l.setText("Words that wrap over several lines of a label with no room");
       }},
      {"picture",
       [](QLabel& l) {
         QPixmap pixmap(36, 20);
         pixmap.fill(Qt::red);
         l.setPixmap(pixmap);
       }},
  };
  for (const auto& [name, change] : steps) {
    change(line);
    change(plain);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(line.sizeHint(), plain.sizeHint()) << name << ", round " << round;
      EXPECT_EQ(line.minimumSizeHint(), plain.minimumSizeHint()) << name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace vantor::ui
