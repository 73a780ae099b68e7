#pragma once

// The one QApplication of the ui test binary, made by the first test that needs it and ended
// after the last test of the run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <algorithm>
#include <memory>
#include <utility>

#include "ui/app.h"
#include "ui/theme.h"

namespace vantor::ui::test_app {

class TestApplication final : public ::testing::Environment {
 public:
  void TearDown() override { app_.reset(); }
  void ensure() {
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[9] = "ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline TestApplication* const kTestApplication =
    static_cast<TestApplication*>(::testing::AddGlobalTestEnvironment(new TestApplication));

inline void ensure_application() { kTestApplication->ensure(); }

// The interface scale is the application's font: a test that changes the scale holds one of
// these, so the tests after it start with the font they would have had alone.
struct ScaleReset {
  QFont font = QApplication::font();
  ScaleReset() = default;
  ScaleReset(const ScaleReset&) = delete;
  ScaleReset& operator=(const ScaleReset&) = delete;
  ~ScaleReset() {
    apply_interface_scale(1);
    QApplication::setFont(font);
  }
};

// The first and last column of `area` holding a pixel lighter than `gray`, or (0, -1) where
// none does: where light text or a drawn mark begins and ends on a dark theme.
inline std::pair<int, int> light_columns(const QImage& image, const QRect& area, int gray) {
  int first = area.right() + 1, last = area.left() - 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) > gray) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return last < first ? std::pair(0, -1) : std::pair(first, last);
}

// The launcher's own style, palette and fonts for the life of one of these, as a real start has
// them (icons and indicators scaled by the style); the toolkit's own after it.
struct LauncherTheme {
  // A test run alone may meet this before anything made the application.
  bool application = (ensure_application(), true);
  QString style = QApplication::style()->name();
  QPalette palette = QApplication::palette();
  QFont font = QApplication::font();
  LauncherTheme() {
    init_launcher_resources();
    load_launcher_fonts(*qApp);
  }
  LauncherTheme(const LauncherTheme&) = delete;
  LauncherTheme& operator=(const LauncherTheme&) = delete;
  ~LauncherTheme() {
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
    QApplication::setFont(font);
  }
};

}  // namespace vantor::ui::test_app
