#pragma once

// The small widgets every step of the Modpacks page builds with.

#include <string_view>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace vantor::ui::modpacks {

QLabel* bold_label(QWidget* parent, const char* id, int pixels = 0);
bool blank(std::string_view text);
// A step's page: one column without margins.
QVBoxLayout* step_column(QWidget* page);
QLabel* column_title(QWidget* parent, const char* text, int width, bool right = false);

}  // namespace vantor::ui::modpacks
