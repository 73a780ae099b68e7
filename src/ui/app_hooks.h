#pragma once

// What pages hand the app for its start: the view of the setup window and the update check a
// managed session starts. Apart from app.h, so that the pages providing them sit below the app.

#include <functional>

class QWidget;

namespace vantor::ui {

class Launcher;

// The view of the setup window, and the update check a managed session starts. Both are
// registered by the pages that provide them; without one the setup window shows a notice and
// no check starts.
void register_setup_view(std::function<QWidget*(QWidget* window)> factory);
void register_update_check(std::function<void(Launcher& view)> start);

// What was registered; empty when nothing was.
const std::function<QWidget*(QWidget* window)>& registered_setup_view();
const std::function<void(Launcher& view)>& registered_update_check();

}  // namespace vantor::ui
