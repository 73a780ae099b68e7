#pragma once

// The one QApplication of the ui test binary, made by the first test that needs it and ended
// after the last test of the run.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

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

inline TestApplication* const kTestApplication = static_cast<TestApplication*>(
    ::testing::AddGlobalTestEnvironment(new TestApplication));

inline void ensure_application() { kTestApplication->ensure(); }

}  // namespace vantor::ui::test_app
