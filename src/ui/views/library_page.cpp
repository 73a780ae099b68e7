/*
 * Shows the instance library: a toolbar with search, a scrolling list of grouped tiles, a side
 * panel and a footer. Session events, resizes, search edits and view switches all end in render(),
 * which filters, sorts, groups and splits the workspace's instances into rows, then syncs the
 * tiles and the inspector. Tiles hand clicks and keys back to the page, which changes the
 * selection in the session rather than in the tile. They are kept by id in tiles_ and outlive the
 * headers and rows around them. Keyboard moves use flat_ and rows_, which describe the list as
 * last rendered.
 */
#include "ui/views/library_page.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/model/library_layout.h"
#include "ui/model/version_order.h"
#include "ui/pages/line_label.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/pages/wrapped_label.h"
#include "ui/theme.h"
#include "ui/views/instance_inspector.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

// The search field's width and its least width.
constexpr int kSearchWidth = 240;
constexpr int kSearchMinWidth = 150;

// Rounds to the nearest pixel: 6 at a scale of 1.25 is 7.5 and becomes 8.
int scaled(double px, double k) { return static_cast<int>(std::lround(px * k)); }

// Gives the key names that handle_library_key() works with. Return and the keypad's Enter become
// one name; a key not listed yields its typed text in lower case, which is empty for a key that
// types nothing.
QString key_name(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "enter";
    case Qt::Key_Space:
      return "space";
    case Qt::Key_Up:
      return "up";
    case Qt::Key_Down:
      return "down";
    case Qt::Key_Left:
      return "left";
    case Qt::Key_Right:
      return "right";
    case Qt::Key_Home:
      return "home";
    case Qt::Key_End:
      return "end";
    case Qt::Key_PageUp:
      return "pageup";
    case Qt::Key_PageDown:
      return "pagedown";
    case Qt::Key_Escape:
      return "escape";
    default:
      return event.text().toLower();
  }
}

}  // namespace

void load_instance_editor(Launcher& view, InstanceId id) {
  // The id can come from a menu or a panel that was open while the instance was removed, so it is
  // checked at the moment of use.
  if (!view.session().find_instance(id)) {
    view.set_notice("This instance no longer exists.");
    return;
  }
  // Set before navigating, so the section left by an earlier visit is no longer in force when the
  // page changes.
  view.editor_section = EditorSection::Settings;
  view.navigate_to_page(LauncherPage::instance_editor(id));
}

// --- Tile -----------------------------------------------------------------------------------

InstanceTile::InstanceTile(LibraryPage& page, InstanceId id, QWidget* parent)
    : QFrame(parent), page_(page), id_(id) {
  setObjectName(QStringLiteral("instance-%1").arg(id));
  // Focus by Tab and by click; key presses reach keyPressEvent() only while the tile has focus.
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::StyledPanel);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("instance-icon-%1").arg(id));
  icon_->setAlignment(Qt::AlignCenter);
  // Names, loaders and versions are cut with an ellipsis where their column is too narrow; the
  // tile's tooltip holds them whole.
  name_ = new ElidedLabel(this);
  name_->setObjectName(QStringLiteral("instance-name-%1").arg(id));
  loader_ = new ElidedLabel(this);
  loader_->setObjectName(QStringLiteral("instance-loader-%1").arg(id));
  version_ = new ElidedLabel(this);
  version_->setObjectName(QStringLiteral("instance-version-%1").arg(id));
  for (QLabel* label : {loader_, version_})
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
}

// Works in two parts: the layout and sizes are rebuilt only when the view or the scale changes,
// while texts, selection and tooltip are refreshed on each call. Both views share the same four
// child widgets, so each branch must also undo what the other one set.
void InstanceTile::sync(const ls::Instance& instance, bool selected, bool details, double k) {
  // The layout test covers the first call, when the view and scale may already equal the fields'
  // initial values.
  if (details != details_ || k != k_ || !layout()) {
    details_ = details;
    k_ = k;
    // The pixmap's size depends on view and scale, so forgetting the name forces a redraw below
    // even if the loader is the same.
    icon_name_.clear();
    // A widget takes no second layout while it has one. Deleting the layout leaves the labels
    // alive, because they belong to the tile.
    delete layout();
    if (details) {
      auto* row = new QHBoxLayout(this);
      row->setContentsMargins(scaled(8, k), scaled(4, k), scaled(8, k), scaled(4, k));
      row->addWidget(icon_);
      row->addWidget(name_, 1);
      row->addWidget(loader_);
      row->addWidget(version_);
      // The columns grow with the text they hold, which follows the interface scale, and hold
      // their widths; only the name gives way in a narrow row.
      loader_->setFixedWidth(scaled(88, k));
      version_->setFixedWidth(scaled(72, k));
      for (QLabel* label : {loader_, version_})
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      version_->show();
      // QWIDGETSIZE_MAX lifts the fixed size that the grid view sets. It clears the minimum too,
      // so the minimum height has to be set after it.
      setFixedSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      setMinimumHeight(scaled(36, k));
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      name_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      name_->setWordWrap(false);
      loader_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
      auto* column = new QVBoxLayout(this);
      column->setContentsMargins(scaled(6, k), scaled(8, k), scaled(6, k), scaled(8, k));
      column->addWidget(icon_, 1);
      column->addWidget(name_);
      column->addWidget(loader_);
      // Releases the fixed width of the details view; otherwise the loader would keep its column
      // width inside the narrow tile.
      loader_->setMinimumWidth(0);
      loader_->setMaximumWidth(QWIDGETSIZE_MAX);
      loader_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      version_->hide();
      setFixedSize(scaled(kLibraryTileWidth, k), scaled(kLibraryTileHeight, k));
      name_->setAlignment(Qt::AlignCenter);
      loader_->setAlignment(Qt::AlignCenter);
    }
    // With an ignored size hint a long name takes the width the layout gives it and is cut,
    // instead of pushing the tile or row wider.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  const std::string_view icon = instance_loader_icon(instance);
  if (icon_name_ != icon) {
    icon_name_ = icon;
    // At a scale of 1.5 this is 36 pixels in the details view and 60 in the grid.
    const int size = scaled(details ? 24 : 40, k);
    icon_->setPixmap(launcher_icon(icon).pixmap(size, size));
  }
  const QString name = qs(instance.name);
  const QString loader = qs(instance_loader_label(instance));
  const QString version = qs(instance_version_text(instance));
  name_->setText(name);
  loader_->setText(loader);
  version_->setText(version);
  text_tooltip(*this, QStringLiteral("%1\n%2 %3").arg(name, loader, version));
  setAccessibleName(QStringLiteral("%1, %2 · %3").arg(name, loader, version));
  // The rule names the tile by its id: a class selector would have to spell the namespace,
  // and a bare QFrame rule would reach the labels inside too.
  const QString style =
      selected ? QStringLiteral(
                     "QFrame#%1 { background: #2b3440; border: 1px solid #5b8def;"
                     " border-radius: 8px; }")
                     .arg(objectName())
               : QStringLiteral(
                     "QFrame#%1 { background: #23272d; border: 1px solid #2f343b;"
                     " border-radius: 8px; } QFrame#%1:focus { border-color: #5b8def; }")
                     .arg(objectName());
  // Setting a style sheet makes Qt restyle the widget and its children even when the text is the
  // same, and this runs for each visible tile on every render.
  if (styleSheet() != style) setStyleSheet(style);
}

void InstanceTile::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    page_.tile_clicked(id_, false);
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    // Selects on the press, before the menu opens, so the side panel and the menu concern the same
    // instance.
    page_.tile_right_pressed(id_);
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

// Qt sends an ordinary press before the double-click, so the tile has already been selected once;
// this call selects it again and opens the editor.
void InstanceTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    page_.tile_clicked(id_, true);
    event->accept();
    return;
  }
  QFrame::mouseDoubleClickEvent(event);
}

void InstanceTile::contextMenuEvent(QContextMenuEvent* event) {
  page_.open_tile_menu(id_, event->globalPos());
  event->accept();
}

// Only keys the page handles are consumed; the others go to the base class and can travel on to
// the parent widgets.
void InstanceTile::keyPressEvent(QKeyEvent* event) {
  if (page_.handle_library_key(id_, key_name(*event))) {
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

// --- Page -----------------------------------------------------------------------------------

LibraryPage::LibraryPage(Launcher& view) : PageWidget(view) { build(); }

QWidget* LibraryPage::search_field() { return search_; }
QWidget* LibraryPage::focus_target() { return nullptr; }

// Creates the widgets and connections once and reads nothing from the workspace; the content
// arrives with the first render(). The inspector is not made here, so inspector_ has to be tested
// before use.
void LibraryPage::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 8);
  column->setSpacing(8);

  auto* toolbar = toolbar_ = new QHBoxLayout;
  new_instance_ = make_button(this, "new-instance", "New instance", "plus");
  connect(new_instance_, &QPushButton::clicked, this,
          [this] { view().navigate_to_page(LauncherPage::of(PageTag::NewInstance)); });
  import_ = make_button(this, "library-import", "Import modpack", "download");
  connect(import_, &QPushButton::clicked, this,
          [this] { view().navigate_to_page(LauncherPage::of(PageTag::Modpacks)); });
  search_ = new QLineEdit(this);
  search_->setObjectName("library-search");
  search_->setPlaceholderText("Find an instance");
  search_->setAccessibleName("Find an instance");
  search_->addAction(launcher_icon("search"), QLineEdit::LeadingPosition);
  search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(search_, &QLineEdit::textChanged, this, [this] { render(); });
  grid_ = new QToolButton(this);
  grid_->setObjectName("library-grid");
  grid_->setIcon(launcher_icon("layout-grid"));
  // A click toggles a checkable button by itself. render() then sets both buttons from the saved
  // view, so clicking the active one does not leave it unchecked.
  grid_->setCheckable(true);
  text_tooltip(*grid_, "Grid view");
  grid_->setAccessibleName("Grid view");
  connect(grid_, &QToolButton::clicked, this, [this] { set_library_view(0); });
  details_ = new QToolButton(this);
  details_->setObjectName("library-details");
  details_->setIcon(launcher_icon("list"));
  details_->setCheckable(true);
  text_tooltip(*details_, "Details view");
  details_->setAccessibleName("Details view");
  connect(details_, &QToolButton::clicked, this, [this] { set_library_view(1); });
  toolbar->addWidget(new_instance_);
  toolbar->addWidget(import_);
  toolbar->addStretch(1);
  toolbar->addWidget(search_, 1);
  toolbar->addWidget(grid_);
  toolbar->addWidget(details_);
  column->addLayout(toolbar);

  auto* main = new QHBoxLayout;
  main->setSpacing(12);
  list_ = plain_scroll(this, "instances-list");
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_body_ = new QWidget(list_);
  list_layout_ = new QVBoxLayout(list_body_);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(6);
  list_->setWidget(list_body_);

  empty_ = new QWidget(list_body_);
  empty_->setObjectName("library-empty");
  auto* empty_column = new QVBoxLayout(empty_);
  empty_column->setAlignment(Qt::AlignCenter);
  auto* empty_icon = new QLabel(empty_);
  empty_icon->setPixmap(launcher_icon("package", kMutedText).pixmap(36, 36));
  empty_icon->setAlignment(Qt::AlignCenter);
  empty_title_ = new LineLabel(empty_);
  empty_title_->setObjectName("library-empty-title");
  empty_title_->setAlignment(Qt::AlignCenter);
  style_semibold(*empty_title_, 16);
  empty_text_ = new WrappedLabel(empty_);
  empty_text_->setObjectName("library-empty-text");
  empty_text_->setAlignment(Qt::AlignCenter);
  empty_text_->setWordWrap(true);
  empty_text_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  // A wrapped label in a centred column takes a narrow guess at its width; the sentence
  // reads better on one line wherever the list is wide enough.
  empty_text_->setMinimumWidth(std::min(360, empty_text_->fontMetrics().horizontalAdvance(
                                                 "Add a Minecraft instance or import a modpack.") +
                                                 8));
  first_instance_ = make_button(empty_, "first-instance", "New instance", "plus");
  connect(first_instance_, &QPushButton::clicked, this,
          [this] { view().navigate_to_page(LauncherPage::of(PageTag::NewInstance)); });
  empty_column->addStretch(1);
  empty_column->addWidget(empty_icon);
  empty_column->addWidget(empty_title_);
  empty_column->addWidget(empty_text_);
  empty_column->addSpacing(8);
  empty_column->addWidget(first_instance_, 0, Qt::AlignHCenter);
  empty_column->addStretch(2);
  // The empty-state widget and the stretch must stay the last two items: render() inserts headers
  // and rows at count() - 2, just ahead of them.
  list_layout_->addWidget(empty_, 1);
  list_layout_->addStretch(1);
  main->addWidget(list_, 1);

  side_ = new QWidget(this);
  side_->setObjectName("library-side");
  auto* side_column = new QVBoxLayout(side_);
  side_column->setContentsMargins(0, 0, 0, 0);
  // In a short window the inspector scrolls instead of squeezing its lines into each other.
  QScrollArea* side_scroll = plain_scroll(side_, "inspector-scroll");
  side_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area and the placeholder share the side column, and render() shows one of them at a
  // time, depending on whether a selected instance is in the list.
  side_scroll->hide();
  inspector_scroll_ = side_scroll;
  placeholder_ = new QWidget(side_);
  placeholder_->setObjectName("inspector-placeholder");
  placeholder_->setAttribute(Qt::WA_StyledBackground);
  placeholder_->setStyleSheet(
      "#inspector-placeholder { background: #1f2328;"
      " border: 1px solid #2f343b; border-radius: 8px; }");
  auto* placeholder_column = new QVBoxLayout(placeholder_);
  placeholder_column->setContentsMargins(12, 12, 12, 12);
  auto* placeholder_title = new LineLabel("Select an instance", placeholder_);
  placeholder_title->setObjectName("inspector-placeholder-title");
  style_semibold(*placeholder_title, 16);
  auto* placeholder_text =
      new WrappedLabel("Its launch and editing controls appear here.", placeholder_);
  placeholder_text->setWordWrap(true);
  placeholder_text->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  placeholder_column->addWidget(placeholder_title);
  placeholder_column->addWidget(placeholder_text);
  placeholder_column->addStretch(1);
  side_column->addWidget(side_scroll);
  side_column->addWidget(placeholder_);
  main->addWidget(side_);
  column->addLayout(main, 1);

  auto* footer = new QWidget(this);
  footer->setObjectName("library-footer");
  auto* footer_row = new QHBoxLayout(footer);
  footer_row->setContentsMargins(0, 0, 0, 0);
  footer_count_ = new LineLabel(footer);
  footer_count_->setObjectName("library-count");
  QLabel* hint = new LineLabel("Double-click to edit · Ctrl+N to add", footer);
  hint->setObjectName("library-hint");
  for (QLabel* label : {footer_count_, hint})
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  footer_row->addWidget(footer_count_);
  footer_row->addStretch(1);
  footer_row->addWidget(hint);
  column->addWidget(footer);
}

void LibraryPage::entered(const LauncherPage&) { render(); }

void LibraryPage::sync(const SessionEvent&) {
  // Taken before render(), so an answer that has just arrived shows in this same pass.
  if (inspector_) inspector_->take_results();
  render();
}

void LibraryPage::resizeEvent(QResizeEvent* event) {
  PageWidget::resizeEvent(event);
  // The number of columns, the side panel's width and the search field's room all follow from the
  // width.
  render();
}

double LibraryPage::content_width() const {
  // The Parts measure the window's content width; the page fills it.
  return view().width() > 0 ? view().width() : width();
}

// Picks a minimum between kSearchMinWidth and what the placeholder needs. With a placeholder of
// 160 and a height of 30 the wish is 206: a room of 500 gives 206, a room of 180 gives 180, and a
// room of 120 still gives 150.
void LibraryPage::fit_search_field() {
  // The field holds its whole placeholder beside the search icon at the current font; it is
  // measured here, not once, because the interface scale can change the font at any time.
  // The leading icon's place is about as wide as the field is high; the rest is its frame.
  const int placeholder = search_->fontMetrics().horizontalAdvance(search_->placeholderText());
  int minimum = std::max(kSearchMinWidth, placeholder + search_->sizeHint().height() + 16);
  // In a narrow window at a large scale the buttons, the spacing between them and the whole
  // placeholder do not all fit: the field gives up the end of its placeholder, down to its own
  // least width, rather than touch its neighbours.
  if (toolbar_ && width() > 0) {
    const QMargins margins = layout()->contentsMargins() + toolbar_->contentsMargins();
    int room = width() - margins.left() - margins.right();
    int shown = 0;
    for (QWidget* other : {static_cast<QWidget*>(new_instance_), static_cast<QWidget*>(import_),
                           static_cast<QWidget*>(grid_), static_cast<QWidget*>(details_)})
      if (!other->isHidden()) {
        room -= std::max(other->sizeHint().width(), other->minimumWidth());
        ++shown;
      }
    // One gap for each neighbour shown: four of them at a spacing of 8 take 32 pixels.
    room -= shown * std::max(0, toolbar_->spacing());
    // std::clamp needs its lower bound not to exceed the upper one; that holds because `minimum`
    // started out as at least kSearchMinWidth.
    minimum = std::clamp(room, kSearchMinWidth, minimum);
  }
  // Leaving early avoids a needless new layout on each render. The maximum is set together with
  // the minimum and never falls below it.
  if (search_->minimumWidth() == minimum) return;
  search_->setMinimumWidth(minimum);
  search_->setMaximumWidth(std::max(kSearchWidth, minimum));
}

// 1 is the details view; any other value is the grid.
void LibraryPage::set_library_view(uint8_t layout) {
  // The workspace keeps the layout even when its save is refused, so the library turns now.
  view().show_outcome(session().set_instance_list_view(layout == 1));
  render();
}

// A refused selection is reported, but a double-click still goes on to the editor, which works
// from the id and not from the selection.
void LibraryPage::tile_clicked(InstanceId id, bool double_click) {
  const Status selected = session().select_instance(id);
  if (!selected) view().show_outcome(selected);
  if (double_click) load_instance_editor(view(), id);
}

void LibraryPage::tile_right_pressed(InstanceId id) {
  const Status selected = session().select_instance(id);
  if (!selected) view().show_outcome(selected);
}

// The actions hold the id, not the tile, so they stay valid if the tile is deleted while the menu
// is open. The menu deletes itself on closing.
void LibraryPage::open_tile_menu(InstanceId id, const QPoint& global) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("context-menu-instance-%1").arg(id));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(launcher_icon("settings"), "Edit instance"), &QAction::triggered, this,
          [this, id] { load_instance_editor(view(), id); });
  connect(menu->addAction(launcher_icon("package"), "Manage content"), &QAction::triggered, this,
          [this, id] { open_instance_content(view(), id); });
  connect(menu->addAction(launcher_icon("terminal"), "Open console"), &QAction::triggered, this,
          [this, id] { view().navigate_to_page(LauncherPage::console(id)); });
  menu->popup(global);
}

// Returns whether the key was consumed. The move is computed on positions in flat_, so it follows
// the order on screen, across groups and without the instances that the search leaves out.
bool LibraryPage::handle_library_key(InstanceId id, const QString& key) {
  // Enter on the tile already chosen goes on to what a double-click does.
  if (key == QLatin1String("enter") && session().workspace().selected == id &&
      std::find(flat_.begin(), flat_.end(), id) != flat_.end()) {
    tile_clicked(id, true);
    return true;
  }
  const auto it = std::find(flat_.begin(), flat_.end(), id);
  // A tile that is not in the current list counts as position 0, so a move starts from the first
  // entry.
  const size_t position = it == flat_.end() ? 0 : static_cast<size_t>(it - flat_.begin());
  const LibraryKeyMove move = library_key_target(to_std(key), position, flat_.size(), rows_);
  if (!move.handled) return false;
  // A key can be handled without a target; it is then consumed and the selection stays.
  if (move.target) {
    const InstanceId target = flat_[*move.target];
    const Status selected = session().select_instance(target);
    if (!selected) view().show_outcome(selected);
    if (auto tile = tiles_.find(target); tile != tiles_.end()) {
      // Focus follows the selection, so that the next key arrives at the new tile and moves on
      // from there.
      if (!tile->second->hasFocus() && window()->isActiveWindow())
        tile->second->setFocus(Qt::OtherFocusReason);
      // For the first tile the list goes right to the top, which brings its group header into
      // view; ensureWidgetVisible() would stop 8 pixels above the tile.
      if (*move.target == 0)
        list_->verticalScrollBar()->setValue(0);
      else
        list_->ensureWidgetVisible(tile->second, 0, 8);
    }
  }
  render();
  return true;
}

// Brings the whole page in line with the workspace. The order matters: the list and the column
// count come first, then the tiles, the positions, the headers and rows that hold the tiles, and
// last the side panel, which depends on what is visible. Unchanged structure is kept, so calling
// it often is cheap enough for each keystroke.
void LibraryPage::render() {
  const ls::Workspace& workspace = session().workspace();
  const double k = workspace.preferences.ui_scale;
  const bool details = workspace.preferences.instance_list_view;
  const bool read_only = session().read_only();
  new_instance_->setEnabled(!read_only);
  import_->setEnabled(!read_only);
  first_instance_->setEnabled(!read_only);
  grid_->setChecked(!details);
  details_->setChecked(details);
  fit_search_field();

  // The visible list: matches in sort order.
  const QString query = search_->text().trimmed().toLower();
  // These pointers, also kept in by_id, lead into the workspace's own list and are used until the
  // tiles are synced, so nothing in between may add or remove instances.
  std::vector<const ls::Instance*> visible;
  for (const ls::Instance& instance : workspace.instances)
    if (instance_matches_search(query, instance, session())) visible.push_back(&instance);
  switch (workspace.preferences.sort) {
    // The workspace's own order is kept as it is.
    case ls::SortOrder::Creation:
      break;
    case ls::SortOrder::Name:
      // The stable sort keeps workspace order among names that differ only in case. The comparison
      // goes by bytes, not by language rules: "éclair" comes after "zeta".
      std::stable_sort(visible.begin(), visible.end(), [](const auto* a, const auto* b) {
        return qs(a->name).toLower().toUtf8() < qs(b->name).toLower().toUtf8();
      });
      break;
    case ls::SortOrder::Version:
      // The test for a positive result puts the greater version first; instances of the same
      // version keep workspace order.
      std::stable_sort(visible.begin(), visible.end(), [](const auto* a, const auto* b) {
        return compare_versions(a->version, b->version) > 0;
      });
      break;
  }
  std::vector<InstanceId> ordered;
  std::map<InstanceId, const ls::Instance*> by_id;
  for (const auto* instance : visible) {
    ordered.push_back(instance->id);
    by_id[instance->id] = instance;
  }
  // An empty name stands for no group; its header reads "Ungrouped".
  const auto groups = group_library<InstanceId>(ordered, [&](InstanceId id) -> std::string_view {
    auto it = workspace.instance_groups.find(id);
    return it == workspace.instance_groups.end() ? std::string_view() : it->second;
  });

  const double width = content_width();
  const double panel = library_side_panel_width(width, k);
  columns_ = library_columns(width, k, details);
  side_->setFixedWidth(static_cast<int>(std::lround(panel)));

  // Focus handles: drop those of removed instances, add the new visible ones.
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    // Only instances that are gone lose their tile. One that the search leaves out keeps its tile,
    // hidden, for when it matches again.
    if (!session().find_instance(it->first)) {
      delete it->second;
      it = tiles_.erase(it);
    } else {
      ++it;
    }
  }
  for (InstanceId id : ordered)
    if (!tiles_.count(id)) tiles_[id] = new InstanceTile(*this, id, list_body_);

  // flat_ lists the ids in screen order and rows_ holds positions in it. Each group starts a new
  // row: with three columns, groups of five and two members give the rows {0,1,2}, {3,4} and
  // {5,6}.
  flat_.clear();
  rows_.clear();
  for (const auto& group : groups)
    for (const auto& row : chunk_library_rows(group.members, columns_)) {
      std::vector<size_t> positions;
      for (InstanceId id : row) {
        positions.push_back(flat_.size());
        flat_.push_back(id);
      }
      rows_.push_back(std::move(positions));
    }
  row_index_ = library_row_indices(groups, columns_);

  // The structure (headers and rows) is rebuilt only when what it holds changes.
  std::string key = fmt::format("{}|{}|", columns_, details);
  for (const auto& group : groups) {
    key += group.name + "\x1f";
    for (InstanceId id : group.members) key += std::to_string(id) + ",";
    key += "\x1e";
  }
  if (key != structure_key_) {
    structure_key_ = key;
    // Tiles in use are children of the row widgets, and deleting a row deletes its children. They
    // move back to the list body first, or tiles_ would be left with dangling pointers.
    for (auto& [id, tile] : tiles_) {
      tile->hide();
      tile->setParent(list_body_);
    }
    for (QWidget* widget : structure_) delete widget;
    structure_.clear();
    int index = 0;
    for (const auto& group : groups) {
      auto* header = new QWidget(list_body_);
      header->setObjectName(QStringLiteral("library-group-%1").arg(index));
      auto* header_row = new QHBoxLayout(header);
      header_row->setContentsMargins(2, index == 0 ? 0 : 8, 2, 0);
      auto* name =
          new QLabel(group.name.empty() ? QStringLiteral("Ungrouped") : qs(group.name), header);
      name->setObjectName(QStringLiteral("library-group-name-%1").arg(index));
      name->setTextFormat(Qt::PlainText);
      style_semibold(*name);
      auto* count = new QLabel(QString::number(group.members.size()), header);
      count->setObjectName(QStringLiteral("library-group-count-%1").arg(index));
      count->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
      header_row->addWidget(name);
      header_row->addWidget(count);
      header_row->addStretch(1);
      // The count grows with each insertion, so the pieces land in order: with two items present
      // the first goes to index 0, the next to index 1.
      list_layout_->insertWidget(list_layout_->count() - 2, header);
      structure_.push_back(header);
      for (const auto& row_ids : chunk_library_rows(group.members, columns_)) {
        auto* row = new QWidget(list_body_);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->setSpacing(scaled(kLibraryTileGap, k));
        for (InstanceId id : row_ids) {
          InstanceTile* tile = tiles_[id];
          tile->setParent(row);
          row_layout->addWidget(tile);
          // Changing a widget's parent hides it, so it has to be shown again.
          tile->show();
        }
        // Grid tiles have a fixed size, and the stretch keeps a short row at the left; a details
        // tile fills its row and needs none.
        if (!details) row_layout->addStretch(1);
        list_layout_->insertWidget(list_layout_->count() - 2, row);
        structure_.push_back(row);
      }
      ++index;
    }
  }
  const std::optional<InstanceId> selected = workspace.selected;
  // Runs even when the structure was kept, since a rename or a new selection does not change the
  // key.
  for (InstanceId id : ordered) tiles_[id]->sync(*by_id[id], selected == id, details, k);

  // Empty states.
  const bool empty = ordered.empty();
  empty_->setVisible(empty);
  empty_title_->setText(query.isEmpty() ? "No instances yet" : "No matching instances");
  empty_text_->setText(query.isEmpty() ? "Add a Minecraft instance or import a modpack."
                                       : "Try another name, version, loader, or group.");
  first_instance_->setVisible(query.isEmpty());

  // An instance that is selected but left out by the search shows the placeholder; the selection
  // itself stays in the session.
  const bool selected_visible = selected && by_id.count(*selected);
  // The inspector is built when an instance is first shown in it: laying out its lines costs
  // more than the rest of an empty library.
  if (selected_visible && !inspector_) {
    // Made without a parent because setWidget() hands it to the scroll area, which then owns it.
    inspector_ = new InstanceInspector(view(), nullptr);
    inspector_scroll_->setWidget(inspector_);
  }
  inspector_scroll_->setVisible(selected_visible);
  if (inspector_) inspector_->setVisible(selected_visible);
  placeholder_->setVisible(!selected_visible);
  // Comes after the creation above, so a new inspector is filled in the same pass.
  if (selected_visible) inspector_->sync(*selected);

  // Counts the matches of the search, not the whole library.
  footer_count_->setText(ordered.size() == 1 ? QStringLiteral("1 instance")
                                             : QStringLiteral("%1 instances").arg(ordered.size()));
}

}  // namespace vantor::ui
