#pragma once

// Small pieces the launcher's pages share: the page header, the loader chooser, the instance
// search, tooltips, the widget builders that set element ids, and the way into an instance's
// content.

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher_state/store/workspace_records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QWidget;

namespace vantor::ui {

class Session;
class ShellView;

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string to_std(const QString& text) { return text.toUtf8().toStdString(); }

// Forms and texts across a whole wide window are hard to read; page bodies keep this width.
inline constexpr int kReadingWidth = 720;

// A tooltip that shows the text as written.
void text_tooltip(QWidget& widget, const QString& text);
// The tooltip text that shows `text` as written, even when it looks like markup.
QString plain_tooltip(const QString& text);

QPushButton* make_button(QWidget* parent, const char* id, const QString& text,
                         std::string_view icon = {});
// Checkable buttons side by side without gaps, read as one control, in a container with element
// id `id`; each segment's button is stored through its `button`.
struct Segment {
  const char* id;
  QString text;
  QPushButton** button;
};
QWidget* segmented_buttons(QWidget* parent, const char* id,
                           std::initializer_list<Segment> segments);
// An alert label: error-styled for failures, the default style for information.
QLabel* alert_label(QWidget* parent, const char* id, bool error);
// The same, hidden until it has something to say.
QLabel* make_alert(QWidget* parent, const char* id, bool error);
QLineEdit* make_input(QWidget* parent, const char* id, const QString& accessible_name);
// Holds an instance name input to the characters a name may have, so a longer name is not
// typed first and refused at Save.
void limit_instance_name(QLineEdit& input);
// A frameless scroll area whose content follows its width.
QScrollArea* plain_scroll(QWidget* parent, const char* id);
// A wrapped line in the muted colour, shown as written.
QLabel* muted_text(QWidget* parent, const QString& text, const char* id = nullptr);
// A SemiBold heading, at `pixel_size` when one is given.
QLabel* heading_label(QWidget* parent, const QString& text, int pixel_size = 0);
// A field: its label over the control, and the help line under it when there is one.
QWidget* labelled_field(QWidget* parent, const QString& label, QWidget* control,
                        const QString& help = {});
// A message box's title bar is plain and often hides the title: its question heads the box.
void style_message_box_heading(QMessageBox& box);
// A question in the launcher's own look: the heading, then the detail as written (never read as
// markup), no stock warning image, the detail in lines of a readable width instead of a narrow
// column, and Cancel as the default so Enter never confirms by accident.
QMessageBox* confirmation_box(QWidget* parent, const QString& heading, const QString& detail);
// Sets a label's text and shows it only when there is one.
void show_optional_text(QLabel& label, const std::optional<std::string>& text);

// The row at the top of the new-instance, account and settings pages: Back (on those pages
// and Modpacks only) and the title.
QWidget* page_header(ShellView& view, const QString& title, QWidget* parent);
// Shows Back only on the pages that have it; run on every render.
void sync_page_header(ShellView& view, QWidget& header);

// An editable select whose typed text narrows its list to the entries containing it.
QComboBox* make_search_select(QWidget* parent, const char* id);
// The four loaders in `Loader` order, with their display names.
QComboBox* make_loader_choice(QWidget* parent, const char* id);
// Wraps a loader choice in the full-width "mod-loader-chooser" container.
QWidget* mod_loader_chooser(QComboBox* choice, QWidget* parent);

// "Norvale" for a companion-runtime instance, else the loader's name.
std::string_view instance_loader_label(const launcher_state::Instance& instance);
// The companion build's version for a companion instance, else the game version.
std::string instance_version_text(const launcher_state::Instance& instance);
// The lucide icon of an instance's loader.
std::string_view instance_loader_icon(const launcher_state::Instance& instance);

// Whether the instance's name, version, loader label and group contain `query` (already
// lower-cased); an empty query matches all.
bool instance_matches_search(const QString& query, const launcher_state::Instance& instance,
                             const Session& session);

// "Manage content" while a content operation runs in the view: the operation holds its
// instance, so the view stays where it is.
inline constexpr std::string_view kContentOperationRunning =
    "Finish or cancel the current content operation before changing instances.";
// Shows an instance's content page, or the refusal above while a content operation runs.
void open_instance_content(ShellView& view, launcher_state::InstanceId id);

}  // namespace vantor::ui
