#pragma once

// The frame around the instance pages of library and editor windows: the section buttons
// down the left and the footer with help, the game status and Launch, Kill and Close. When
// a page needs no frame the two parts are hidden and only the page body shows.

#include <QSize>
#include <QWidget>
#include <array>

#include "ui/launcher_page.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace vantor::ui {

class ShellView;

// One section button: icon and label, checked when it is the active section; a click goes
// through open_instance_section, which decides whether the section may open.
QPushButton* render_instance_section_button(ShellView& view, const InstanceSectionInfo& info,
                                            QWidget* parent);

class InstanceFrame : public QWidget {
  Q_OBJECT
 public:
  InstanceFrame(ShellView& view, QWidget* body, QWidget* parent = nullptr);
  // Shows or hides the frame and brings its buttons in line with the view and the Session.
  void sync(bool framed);
  // Builds the sections and the footer unless they are built. A page that shows in the frame
  // is made after them, so that the keyboard reaches the sections, the footer, then the page.
  void ensure_built();
  // "Preparing…", "Running", "Stopping…", "Working…" or empty.
  QString status_text() const;
  // Where the help popover opens, in this frame's coordinates: the place nearest Help that
  // covers no control and shows the whole text, at the widest width that has one; else the
  // tallest free place, where the text scrolls.
  QRect help_place() const;

 private:
  // The popover's height for its whole text at `width`.
  int help_height(int width) const;

  ShellView& view_;
  QHBoxLayout* row_ = nullptr;
  QWidget* sections_ = nullptr;
  std::array<QPushButton*, kInstanceSectionCount> buttons_{};
  QWidget* footer_ = nullptr;
  QPushButton* help_ = nullptr;
  QFrame* help_popover_ = nullptr;
  QScrollArea* help_scroll_ = nullptr;
  QWidget* help_text_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* launch_ = nullptr;
  QPushButton* kill_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace vantor::ui
