#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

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
        const QImage ours =
            launcher_mark().pixmap(QSize(side, side), mode).toImage().convertToFormat(
                QImage::Format_ARGB32);
        const QImage theirs =
            qt_drawn.pixmap(QSize(side, side), mode).toImage().convertToFormat(
                QImage::Format_ARGB32);
        ASSERT_FALSE(ours.isNull()) << side;
        EXPECT_EQ(ours, theirs) << "size " << side << ", mode " << mode << ", round " << round;
      }
}

}  // namespace
}  // namespace vantor::ui
