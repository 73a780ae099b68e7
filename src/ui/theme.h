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
// The weight of titles, headings and names (the SemiBold face), at `pixel_size` (logical
// pixels at scale 1, see set_font_px) when one is given, else at the size the widget has.
void style_semibold(QWidget& widget, int pixel_size = 0);

// The interface scale: the base font is 14 px times it. Set once per render by the launcher;
// it sets the application's font, so widgets made later start at the scaled base, and on a
// change it refits every existing widget whose size the toolkit no longer passes down (those
// with a style sheet, or a size of their own).
void apply_interface_scale(double scale);
// `px` logical pixels at the current interface scale, in the toolkit's whole pixels.
int scaled_font_px(int px);
// Gives the widget a font size of its own, `px` at scale 1; it follows later scale changes.
void set_font_px(QWidget& widget, int px);
// Gives the widget a fixed width of `px` at scale 1, so a column of labels or a short field
// keeps room for its text; it follows later scale changes.
void set_width_px(QWidget& widget, int px);

inline const QColor kMutedText(0x9a, 0xa0, 0xa8);

}  // namespace vantor::ui
