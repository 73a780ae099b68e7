#pragma once

#include <QColor>
#include <QIcon>
#include <string_view>

class QApplication;
class QWidget;

namespace vantor::ui {

// Registers the two built-in fonts in one batch and applies the dark theme. A font the text
// system refuses stops the program: they are built in, so only a broken build gets there.
void load_launcher_fonts(QApplication& app);
// The dark Fusion palette and the base font; part of load_launcher_fonts.
void apply_theme(QApplication& app);

// The launcher's own mark (":/icons/vantor.svg"): the windows' icon and the top bar's logo.
// One icon for all of them, so each size is drawn once.
QIcon launcher_mark();

// A lucide icon from the built-in set (":/icons/lucide/<name>.svg"), drawn in `color` (the
// theme's text colour when invalid).
QIcon launcher_icon(std::string_view name, QColor color = {});

// Alert styles: an error-styled alert and the default (informational) one.
void style_error_alert(QWidget& widget);
void style_info_alert(QWidget& widget);
// The weight of titles, headings and names (the SemiBold face), at `pixel_size` when one is
// given, else at the size the widget has.
void style_semibold(QWidget& widget, int pixel_size = 0);

inline const QColor kMutedText(0x9a, 0xa0, 0xa8);

}  // namespace vantor::ui
