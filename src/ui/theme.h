#pragma once

class QApplication;

namespace vantor::ui {

// Loads the built-in fonts and applies the dark Fusion theme.
void apply_theme(QApplication& app);

}  // namespace vantor::ui
