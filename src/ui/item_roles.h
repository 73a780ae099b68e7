#pragma once

// Item-view roles the launcher's views share beyond Qt's own.

#include <Qt>

namespace vantor::ui {

// True on a row that its page holds selected. Pages that keep the selection in their own state
// (the view's selection model stays empty) answer it, so tests and the probe can read which
// rows are selected without knowing how a row draws it.
inline constexpr int kRowSelectedRole = Qt::UserRole + 64;

}  // namespace vantor::ui
