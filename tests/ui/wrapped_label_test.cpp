#include "ui/pages/wrapped_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <functional>

#include "test_application.h"

namespace vantor::ui {
namespace {

// A wrapped label answers every width as QLabel does, also after a change to what its text is
// laid out with: each step below changes one such thing, then the widths are asked again
// (twice, so a remembered answer is compared too).
TEST(WrappedLabelTest, HeightsFollowEveryChangeOfTheLayout) {
  test_app::ensure_application();
  const QString words = "Add a Minecraft instance or import a modpack to begin";
  WrappedLabel remembering(words, nullptr);
  QLabel plain(words);
  plain.setWordWrap(true);
  const std::pair<const char*, std::function<void(QLabel&)>> steps[] = {
      {"first answers", [](QLabel&) {}},
      {"longer text", [](QLabel& l) { l.setText(l.text() + " and a few more words after it"); }},
      {"larger font",
       [](QLabel& l) {
         QFont font = l.font();
         font.setPixelSize(22);
         l.setFont(font);
       }},
      {"style sheet padding", [](QLabel& l) { l.setStyleSheet("padding: 9px 30px;"); }},
      {"indent", [](QLabel& l) { l.setIndent(25); }},
      {"margin", [](QLabel& l) { l.setMargin(7); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(12, 3, 40, 3); }},
      {"minimum width", [](QLabel& l) { l.setMinimumWidth(260); }},
      {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
      {"markup", [](QLabel& l) {
         l.setWordWrap(true);
         l.setText("<b>Bold</b> words that wrap over <i>several</i> lines of a narrow label");
       }},
  };
  for (const auto& [name, change] : steps) {
    change(remembering);
    change(plain);
    for (int round = 0; round < 2; ++round)
      for (const int width : {40, 120, 200, 333, 600})
        EXPECT_EQ(remembering.heightForWidth(width), plain.heightForWidth(width))
            << name << ", width " << width << ", round " << round;
  }
}

}  // namespace
}  // namespace vantor::ui
