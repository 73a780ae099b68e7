#pragma once

// The one QApplication of the ui test binary, made by the first test that needs it and ended
// after the last test of the run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <memory>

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

}  // namespace vantor::ui::test_app
