#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "test_application.h"
#include "ui/app.h"

namespace vantor::ui {
namespace {

// The launcher's mark is drawn as Qt's own SVG icon engine draws the same file, at every size
// the top bar and the window system ask for (the second request of a size is answered from
// memory), and in the disabled mode as well.
TEST(ThemeTest, TheMarkIsDrawnAsQtsSvgEngineDrawsIt) {
  test_app::ensure_application();
  init_launcher_resources();
  const QIcon qt_drawn(QStringLiteral(":/icons/vantor.svg"));
  ASSERT_FALSE(qt_drawn.isNull());
  EXPECT_TRUE(launcher_mark().availableSizes().isEmpty())
      << "a window asks a scalable icon for its default sizes";
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
    for (int round = 0; round < 2; ++round)
      for (const int side : {16, 20, 32, 64, 128}) {
        const QImage ours = launcher_mark()
                                .pixmap(QSize(side, side), mode)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
        const QImage theirs = qt_drawn.pixmap(QSize(side, side), mode)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(ours.isNull()) << side;
        EXPECT_EQ(ours, theirs) << "size " << side << ", mode " << mode << ", round " << round;
      }
}

// The width of an arrow as drawn: the columns of `area` (the widget's arrow button) that hold a
// light pixel, away from the frame.
int drawn_arrow_width(QWidget& widget, const QRect& area) {
  const auto [left, right] = test_app::light_columns(
      widget.grab().toImage(), area.intersected(widget.rect()).adjusted(3, 4, -3, -4), 100);
  return right - left + 1;
}

// Check boxes and the arrows of drop-downs and menu buttons grow with the interface scale like
// the text beside them ("All lines", "Warnings"), and the text leaves the arrow its room.
TEST(ThemeTest, IndicatorsAndArrowsFollowTheInterfaceScale) {
  test_app::ensure_application();
  const test_app::ScaleReset scale;
  const test_app::LauncherTheme theme;
  struct Measured {
    QSize indicator;
    int combo_arrow = 0, menu_arrow = 0;
    int field_end = 0, arrow_start = 0;
  };
  const auto measure = [] {
    QCheckBox box("Warnings");
    QComboBox combo;
    combo.addItem("All lines");
    combo.resize(combo.sizeHint());
    QPushButton level("Warnings");
    QMenu menu;
    menu.addAction("Errors");
    level.setMenu(&menu);
    level.resize(level.sizeHint());
    QStyleOptionButton check;
    check.initFrom(&box);
    QStyleOptionComboBox drop;
    drop.initFrom(&combo);
    drop.subControls = QStyle::SC_All;
    QStyle& style = *combo.style();
    const QRect combo_button =
        style.subControlRect(QStyle::CC_ComboBox, &drop, QStyle::SC_ComboBoxArrow, &combo);
    const int indicator = style.pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, &level);
    return Measured{
        style.subElementRect(QStyle::SE_CheckBoxIndicator, &check, &box).size(),
        drawn_arrow_width(combo, combo_button),
        drawn_arrow_width(level,
                          QRect(level.width() - indicator - 4, 0, indicator + 4, level.height())),
        style.subControlRect(QStyle::CC_ComboBox, &drop, QStyle::SC_ComboBoxEditField, &combo)
            .right(),
        combo_button.left()};
  };
  apply_interface_scale(1);
  const Measured plain = measure();
  apply_interface_scale(1.75);
  const Measured large = measure();
  ASSERT_GT(plain.combo_arrow, 0);
  ASSERT_GT(plain.menu_arrow, 0);
  EXPECT_EQ(large.indicator, plain.indicator * 1.75);
  EXPECT_GE(large.combo_arrow, plain.combo_arrow * 3 / 2) << plain.combo_arrow << " at scale 1";
  EXPECT_GE(large.menu_arrow, plain.menu_arrow * 3 / 2) << plain.menu_arrow << " at scale 1";
  EXPECT_LT(large.field_end, large.arrow_start);
}

}  // namespace
}  // namespace vantor::ui
