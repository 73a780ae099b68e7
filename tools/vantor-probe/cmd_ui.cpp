// `ui`: runs the launcher's windows (offscreen unless QT_QPA_PLATFORM is set) and acts on
// them from commands on standard input, one per line, until input ends.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inert_services.h"
#include "launcher_state/launcher_services.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "launcher_state/workspace_file.h"
#include "probe.h"
#include "ui/app.h"
#include "ui/content/content_page.h"
#include "ui/content/content_work.h"
#include "ui/content/preview_image.h"
#include "ui/content_file_dialog.h"
#include "ui/editor/editor_page.h"
#include "ui/item_roles.h"
#include "ui/launcher.h"
#include "ui/theme.h"

using namespace vantor;
using namespace vantor::ui;

namespace {

// The error text in wait() spells out "30 s", so a change here needs one there too.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Flushed per line so that a script driving the probe through pipes can read a reply before it
// sends its next command.
void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Keeps any text on one output line: line feeds, quotes and backslashes are escaped, so a label of
// two lines, A and B, prints as "A\nB" with a literal backslash and n.
std::string quoted(const QString& text) {
  std::string out = "\"";
  for (QChar c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else
      out += QString(c).toStdString();
  }
  return out + "\"";
}

// A button or tab label as it is drawn: "&&" is one ampersand, a single "&" marks the
// shortcut letter and is not shown.
QString shown_label(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // One step covers both cases: the index moves past the first "&" and whatever follows is
    // appended. "Save && Exit" gives "Save & Exit" and "&Play" gives "Play". Only an "&" at the
    // very end reaches the next branch and is dropped.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    else if (text[i] == '&') continue;
    out += text[i];
  }
  return out;
}

// The menu a push or tool button opens, if it has one.
QMenu* button_menu(QWidget* widget) {
  if (auto* push = qobject_cast<QPushButton*>(widget)) return push->menu();
  if (auto* tool = qobject_cast<QToolButton*>(widget)) return tool->menu();
  return nullptr;
}

// Only spaces separate words, and a run of them counts as one. There is no quoting, so arguments
// that may contain spaces are taken from the raw line with rest_after() instead.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t end = line.find(' ', i);
    words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return words;
}

// The rest of the line after `count` words.
std::string rest_after(const std::string& line, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count; ++n) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  // Just one separating space is dropped; further ones belong to the text. "type name  Bob" with
  // two spaces before Bob and a count of 2 gives " Bob", and "type name" gives an empty string.
  if (i < line.size()) ++i;
  return i < line.size() ? line.substr(i) : std::string();
}

// The answers a script gave for the next file dialogs. A dialog that finds no answer left is
// cancelled: a native dialog would wait for a person the script does not have.
struct DialogAnswers {
  std::mutex mutex;
  // Each kind of dialog has a single slot, not a queue: a second `files` before a dialog opens
  // replaces the first.
  std::optional<QStringList> open_files;
  std::optional<QString> save_path;

  // The exchange empties the slot, so an answer serves one dialog and the next one gets an empty
  // list, which stands for cancelled.
  QStringList take_open_files() {
    std::lock_guard lock(mutex);
    return std::exchange(open_files, std::nullopt).value_or(QStringList());
  }
  QString take_save_path() {
    std::lock_guard lock(mutex);
    return std::exchange(save_path, std::nullopt).value_or(QString());
  }
};

// "LIST#ROW" or "LIST#ROW:COL".
struct RowAddress {
  std::string list;
  int row = 0;
  std::optional<int> column;
};
std::optional<RowAddress> parse_row_address(const std::string& text) {
  // The last "#" splits the address, so a list name may itself contain one. "mods#3:1" gives list
  // "mods", row 3, column 1; an empty name or nothing after the "#" is refused.
  const size_t hash = text.rfind('#');
  if (hash == std::string::npos || hash == 0 || hash + 1 >= text.size()) return std::nullopt;
  RowAddress out;
  out.list = text.substr(0, hash);
  const std::string rest = text.substr(hash + 1);
  const size_t colon = rest.find(':');
  auto number = [](const std::string& digits) -> std::optional<int> {
    // Digits only, so no sign gets through and a row is never negative. The limit of six digits
    // keeps the value at 999999 or less, well within what atoi() can put in an int.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::atoi(digits.c_str());
  };
  auto row = number(rest.substr(0, colon));
  if (!row) return std::nullopt;
  out.row = *row;
  // A colon promises a column: "mods#2:" or "mods#2:x" is refused as a whole and does not fall
  // back to the default column.
  if (colon != std::string::npos) {
    out.column = number(rest.substr(colon + 1));
    if (!out.column) return std::nullopt;
  }
  return out;
}

Qt::KeyboardModifiers modifiers_of(const std::string& how) {
  if (how == "shift") return Qt::ShiftModifier;
  if (how == "ctrl") return Qt::ControlModifier;
  return Qt::NoModifier;
}

// Carries out script commands one at a time on the GUI thread, while the QApplication exists.
// Windows are known by their place in windows_, and most commands look up their target by object
// name in whatever active() returns at that moment, so the same command can reach another window
// once the focus has moved.
class Driver {
 public:
  explicit Driver(LauncherRun& run) : run_(run) { track(); }

  // Windows are tracked before the command, so that ones opened meanwhile have numbers, and again
  // after settling, for those the command opened. Settling also happens when the command failed.
  // An empty line does nothing and succeeds.
  Status execute(const std::string& line) {
    const auto words = split_words(line);
    if (words.empty()) return {};
    const std::string& verb = words[0];
    track();
    Status outcome = dispatch(verb, words, line);
    settle();
    track();
    return outcome;
  }

  // Several rounds, because handling one event often posts another. Deferred deletions are sent by
  // hand since processEvents() outside a running event loop leaves them queued, and closed widgets
  // would linger. This does not wait for time to pass: timers not yet due are left to `wait` and
  // `run`.
  void settle() {
    for (int round = 0; round < 20; ++round) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }

 private:
  // The word count is part of each match, so a known verb with too few words also ends in "unknown
  // command". `line` comes along for the commands whose last argument may contain spaces: "type
  // name My Pack" types "My Pack".
  Status dispatch(const std::string& verb, const std::vector<std::string>& w,
                  const std::string& line) {
    if (verb == "click" && w.size() >= 2) return click(w[1], w.size() > 2 ? w[2] : "");
    if (verb == "type" && w.size() >= 2) return type(w[1], rest_after(line, 2));
    if (verb == "choose" && w.size() >= 3) return choose(w[1], rest_after(line, 2));
    if (verb == "key" && w.size() >= 2) return key(w[1], w.size() > 2 && w[2] == "ctrl");
    if (verb == "go" && w.size() >= 2) return go(w);
    if (verb == "wait" && w.size() >= 2)
      return wait(w[1], w.size() > 2 ? std::optional(rest_after(line, 2)) : std::nullopt);
    // Text that is no number becomes 0 through atoi(), which run_for() treats as a pause of no
    // length.
    if (verb == "run" && w.size() == 2) return run_for(std::atoi(w[1].c_str()));
    if (verb == "answer" && w.size() >= 2) return answer(rest_after(line, 1));
    if (verb == "shot" && w.size() == 2) return shot(w[1]);
    if (verb == "close") return close(w.size() > 1 ? std::atoi(w[1].c_str()) : 0);
    if (verb == "page" && w.size() == 1) return page();
    if (verb == "windows" && w.size() == 1) return windows();
    if (verb == "dump" && w.size() == 1) return dump();
    if (verb == "dialog" && w.size() == 1) return dialog();
    if (verb == "scroll" && w.size() == 3) return scroll(w[1], std::atoi(w[2].c_str()));
    if (verb == "resize" && w.size() == 3)
      return resize(std::atoi(w[1].c_str()), std::atoi(w[2].c_str()));
    if (verb == "files" && w.size() >= 2) return files(w);
    if (verb == "save" && w.size() == 2) return save(rest_after(line, 1));
    return fail(format_context("unknown command {}", line));
  }

  // Only launcher windows and the setup window are numbered; dialogs, menus and other top-level
  // widgets are passed over. Entries are appended and never removed: a deleted window leaves a
  // null pointer behind, so the numbers of the others do not shift and none is given out twice.
  void track() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      const bool launcher = qobject_cast<LauncherWindow*>(widget) != nullptr;
      const bool setup = widget->objectName() == "setup-window";
      if (!launcher && !setup) continue;
      if (std::none_of(windows_.begin(), windows_.end(),
                       [&](const QPointer<QWidget>& known) { return known == widget; }))
        windows_.emplace_back(widget);
    }
  }

  // Counts from 1, which leaves 0 to mean "not tracked"; active() uses it as a yes or no. A modal
  // dialog that `dump` lists is therefore shown as "W0".
  int number_of(QWidget* window) const {
    for (size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i] == window) return static_cast<int>(i) + 1;
    return 0;
  }

  // "W<number> ", the start of every line about a window. Built by appending: g++ 12 reports a
  // false -Wrestrict on "literal" + string.
  std::string window_prefix(QWidget* window) const {
    std::string out = "W";
    out += std::to_string(number_of(window));
    out += ' ';
    return out;
  }

  // Keeps the order in which the windows were first seen, which is what lets active() take the
  // last one as the newest. Deleted and hidden windows are left out.
  std::vector<QWidget*> open_windows() const {
    std::vector<QWidget*> open;
    for (const auto& window : windows_)
      if (window && window->isVisible()) open.push_back(window);
    return open;
  }

  // The active window; without one the most recently opened window that is shown.
  QWidget* active() const {
    // A modal dialog takes the commands, as it would take a person's input, unless it is a message
    // box. Those are handled by `answer` and `dialog`, and other commands still reach the window
    // behind them.
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (!qobject_cast<QMessageBox*>(modal)) return modal;
    }
    QWidget* current = QApplication::activeWindow();
    // The active window may be one that is not tracked, such as the message box just passed over.
    // Then the newest shown window is used.
    if (current && number_of(current)) return current;
    auto open = open_windows();
    return open.empty() ? nullptr : open.back();
  }

  Result<QWidget*> find(const std::string& id) const {
    QWidget* window = active();
    if (!window) return fail("no window is open");
    const QString name = QString::fromStdString(id);
    if (window->objectName() == name) return window;
    // Several widgets can share a name, for example on pages that are hidden at the moment, so the
    // first visible one wins and hidden ones do not count as found.
    for (QWidget* widget : window->findChildren<QWidget*>(name))
      if (widget->isVisible()) return widget;
    // Popups belong to the window but are top-level widgets of their own.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->objectName() == name) return widget;
    return fail(format_context("no visible element {}", id));
  }

  Status click(const std::string& id, const std::string& how) {
    // Any "#" makes this a row address, so a widget whose own name contains one cannot be clicked
    // by name.
    if (id.find('#') != std::string::npos) return click_row(id, how);
    VANTOR_TRY(QWidget * widget, find(id));
    // click() on a disabled button does nothing, so without this test the script would see a
    // success that had no effect.
    if (!widget->isEnabled()) return fail(format_context("{} is disabled", id));
    const QPoint centre = widget->rect().center();
    // Modifier clicks have to be mouse events even on buttons, because QAbstractButton::click()
    // carries no modifiers.
    if (how == "shift" || how == "ctrl") {
      QTest::mouseClick(widget, Qt::LeftButton, modifiers_of(how), centre);
    } else if (how == "double") {
      QTest::mouseDClick(widget, Qt::LeftButton, {}, centre);
    } else if (how == "right") {
      QTest::mouseClick(widget, Qt::RightButton, {}, centre);
      // The simulated press and release do not bring up a context menu by themselves; that is a
      // separate event which the platform normally adds, so it is sent here with both local and
      // global position.
      QContextMenuEvent menu(QContextMenuEvent::Mouse, centre, widget->mapToGlobal(centre));
      QCoreApplication::sendEvent(widget, &menu);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      // Does not depend on where the centre lies. A check box stretched wider than its label
      // reacts only near the box and text, so a mouse click in the middle could miss it.
      button->click();
    } else {
      QTest::mouseClick(widget, Qt::LeftButton, {}, centre);
    }
    return {};
  }

  // A row of an item view, clicked where it is drawn: in a table the cell of the given column,
  // else the row's first cell with text.
  Status click_row(const std::string& address, const std::string& how) {
    auto parsed = parse_row_address(address);
    if (!parsed) return fail(format_context("{} names no row", address));
    VANTOR_TRY(QWidget * widget, find(parsed->list));
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (!view || !view->model()) return fail(format_context("{} is no list", parsed->list));
    if (!view->isEnabled()) return fail(format_context("{} is disabled", parsed->list));
    QAbstractItemModel& model = *view->model();
    // Rows are counted from 0 below the view's root index, the same numbers `dump` prints. Only
    // the upper bound needs a test, since a parsed row cannot be negative.
    if (parsed->row >= model.rowCount(view->rootIndex()))
      return fail(format_context("{} has no row {}", parsed->list, parsed->row));
    // With cells "", "" and "Name" the loop picks column 2; a row without any text keeps column 0.
    // A column given in the address is used as it is and checked below.
    int column = parsed->column.value_or(0);
    if (!parsed->column)
      for (int c = 0; c < model.columnCount(view->rootIndex()); ++c)
        if (!model.index(parsed->row, c, view->rootIndex()).data().toString().isEmpty()) {
          column = c;
          break;
        }
    if (column >= model.columnCount(view->rootIndex()))
      return fail(format_context("{} has no column {}", parsed->list, column));
    const QModelIndex index = model.index(parsed->row, column, view->rootIndex());
    // Scrolling comes first because visualRect() is relative to the viewport: for a row out of
    // sight the point would lie outside it and the click would miss.
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    // The clicks go to the viewport, the child that receives an item view's mouse input and whose
    // coordinates visualRect() uses.
    if (how == "double")
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    else
      QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers_of(how), centre);
    return {};
  }

  // Moves the vertical scroll bar of a scroll area or an item view by DY of its steps
  // (pixels, or rows for a view that scrolls by item).
  Status scroll(const std::string& id, int dy) {
    VANTOR_TRY(QWidget * widget, find(id));
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    if (!area) return fail(format_context("{} does not scroll", id));
    QScrollBar* bar = area->verticalScrollBar();
    // setValue() clamps to the bar's range, so a large DY stops at the end without an error.
    // Negative values scroll up.
    bar->setValue(bar->value() + dy);
    return {};
  }

  Status resize(int width, int height) {
    QWidget* window = active();
    if (!window) return fail("no window is open");
    // Also catches words that are no numbers, which arrive here as 0.
    if (width <= 0 || height <= 0) return fail("resize needs a width and a height");
    // The window still keeps its own minimum and maximum size, so the result can differ from the
    // request; `windows` prints the actual one.
    window->resize(width, height);
    return {};
  }

  // The answer of the next open-files dialog.
  Status files(const std::vector<std::string>& w) {
    QStringList paths;
    for (size_t i = 1; i < w.size(); ++i) paths << QString::fromStdString(w[i]);
    // Has to come before the lock, since answers_ is null until the hooks are installed.
    hook_dialogs();
    std::lock_guard lock(answers_->mutex);
    answers_->open_files = std::move(paths);
    return {};
  }

  // The answer of the next save dialog.
  Status save(const std::string& path) {
    // An empty path is how take_save_path() reports a cancelled dialog, so it cannot serve as an
    // answer.
    if (path.empty()) return fail("save needs a path");
    hook_dialogs();
    std::lock_guard lock(answers_->mutex);
    answers_->save_path = QString::fromStdString(path);
    return {};
  }

  // Once a script answers a dialog, every file dialog of the run takes its answers from it.
  void hook_dialogs() {
    if (answers_) return;
    answers_ = std::make_shared<DialogAnswers>();
    // The hooks capture this shared pointer and not the Driver, so the answers stay alive for as
    // long as a hook is installed, even after the Driver is gone.
    auto answers = answers_;
    set_open_files_hook(
        [answers](QWidget*, const QString&, const QString&) { return answers->take_open_files(); });
    content::set_save_file_hook(
        [answers](const std::string&) -> std::optional<std::filesystem::path> {
          const QString path = answers->take_save_path();
          if (path.isEmpty()) return std::nullopt;
          return std::filesystem::path(path.toStdString());
        });
    // Both save hooks draw on the same slot: one `save` answers whichever kind of save dialog
    // opens first. The content hook above turns an empty path into nullopt, while this one returns
    // it unchanged.
    set_save_file_hook([answers](QWidget*, const QString&, const QString&, const QString&) {
      return answers->take_save_path();
    });
  }

  Status type(const std::string& id, const std::string& text) {
    VANTOR_TRY(QWidget * widget, find(id));
    // An editable combo box is typed into through its line edit, so that the clearing below
    // applies to it too. A combo box without one receives the keys itself.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit())
      widget = combo->lineEdit();
    widget->setFocus(Qt::OtherFocusReason);
    // Only a line edit is emptied first; in any other widget the keys add to what it already
    // holds.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->clear();
    // Sent key by key, so validators and handlers of textEdited() run as they do for typing, which
    // setText() would not bring about.
    QTest::keyClicks(widget, QString::fromStdString(text));
    return {};
  }

  // Tries the kinds of select in turn: combo box, tab bar, open menu or menu button, and last any
  // container whose child buttons are the choices. The first three fail at once when the label is
  // missing and do not fall through to the next kind.
  Status choose(const std::string& id, const std::string& label) {
    VANTOR_TRY(QWidget * widget, find(id));
    const QString text = QString::fromStdString(label);
    // Each select is operated as a person's choice reaches it: pages listen to what the user
    // did (a combo's activation, a tab's click, a menu's trigger), not only to a new index.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // Compares the whole entry, case included, and without shown_label(), unlike the tabs, menus
      // and buttons below.
      const int index = combo->findText(text);
      if (index < 0) return fail(format_context("{} offers no {}", id, label));
      // Setting the index from code does not emit the activation signals, so they follow by hand.
      // They are emitted also when the entry was already current.
      combo->setCurrentIndex(index);
      emit combo->activated(index);
      emit combo->textActivated(combo->itemText(index));
      return {};
    }
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
      for (int i = 0; i < tabs->count(); ++i)
        if (shown_label(tabs->tabText(i)) == text) {
          // A click on a disabled tab would be ignored, so it is reported as an error here.
          if (!tabs->isTabEnabled(i)) return fail(format_context("{} {} is disabled", id, label));
          QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
          return {};
        }
      return fail(format_context("{} offers no {}", id, label));
    }
    // A menu button, or an open menu (a context menu is a window of its own).
    auto* popup = qobject_cast<QMenu*>(widget);
    // An open menu is used directly; for a button its menu is taken without being shown, and the
    // matching action is triggered on it.
    if (QMenu* menu = popup ? popup : button_menu(widget)) {
      for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible() && shown_label(action->text()) == text) {
          if (!action->isEnabled()) return fail(format_context("{} {} is disabled", id, label));
          // A chosen entry closes an open menu, as a click on it does.
          if (popup) popup->close();
          action->trigger();
          return {};
        }
      return fail(format_context("{} offers no {}", id, label));
    }
    // For a group of buttons under one named parent. The search covers all descendants, and the
    // first visible one with the label is clicked.
    for (auto* button : widget->findChildren<QAbstractButton*>())
      if (shown_label(button->text()) == text && button->isVisible()) {
        button->click();
        return {};
      }
    return fail(format_context("{} offers no {}", id, label));
  }

  Status key(const std::string& name, bool ctrl) {
    static const std::pair<const char*, Qt::Key> keys[] = {
        {"enter", Qt::Key_Return}, {"space", Qt::Key_Space},       {"up", Qt::Key_Up},
        {"down", Qt::Key_Down},    {"left", Qt::Key_Left},         {"right", Qt::Key_Right},
        {"home", Qt::Key_Home},    {"end", Qt::Key_End},           {"pageup", Qt::Key_PageUp},
        {"pagedown", Qt::Key_PageDown}, {"escape", Qt::Key_Escape}, {"tab", Qt::Key_Tab},
    };
    std::optional<Qt::Key> code;
    for (const auto& [text, value] : keys)
      if (name == text) code = value;
    // Qt's key codes for digits and capital letters equal their ASCII codes, so "a" becomes 'A'
    // and so Qt::Key_A, and "7" becomes Qt::Key_7. The named keys above are matched first.
    if (!code && name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
      code = static_cast<Qt::Key>(std::toupper(static_cast<unsigned char>(name[0])));
    if (!code) return fail(format_context("unknown key {}", name));
    QWidget* window = active();
    if (!window) return fail("no window is open");
    // The focus can sit in another window than the one commands act on, such as a message box. The
    // key then goes to the active window itself.
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != window) target = window;
    QTest::keyClick(target, *code, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    return {};
  }

  Status go(const std::vector<std::string>& w) {
    auto tag = parse_page_name(w[1]);
    if (!tag) return fail(format_context("unknown page {}", w[1]));
    auto* window = qobject_cast<LauncherWindow*>(active());
    if (!window) return fail("the active window is no launcher window");
    LauncherPage page{*tag};
    // Instance and tab are optional and positional: after the page name, "3 1" means instance 3,
    // tab 1, so a tab cannot be given without an instance.
    if (w.size() > 2) page.instance = std::strtoull(w[2].c_str(), nullptr, 10);
    if (w.size() > 3) page.tab = static_cast<uint8_t>(std::atoi(w[3].c_str()));
    window->view().navigate_to_page(page);
    return {};
  }

  static QString text_of(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return shown_label(button->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    // An empty line edit reports its placeholder, so `wait` and `dump` see the hint a person would
    // see. Kinds of widget not listed here have no text.
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
      return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) return rich->toPlainText();
    return {};
  }

  Status wait(const std::string& id, std::optional<std::string> text) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    const QString expected = text ? QString::fromStdString(*text) : QString();
    for (;;) {
      // The element is looked up anew in each round, because pages may replace their widgets, and
      // a failed lookup only means "not yet". The expected text may be any part of the shown text,
      // with matching case. Testing before the deadline means an element already there succeeds
      // without a pause.
      if (auto widget = find(id); widget && (!text || text_of(*widget).contains(expected)))
        return {};
      if (std::chrono::steady_clock::now() >= deadline)
        return fail(format_context("{} did not appear within 30 s", id));
      // A real event loop runs for 20 ms between tests, so timers, network replies and queued
      // signals get through. Sleeping instead would block the very change that is awaited.
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
      // Numbers windows that open during the wait, since active() falls back only on numbered
      // ones.
      track();
    }
  }

  Status run_for(int ms) {
    QEventLoop loop;
    // Unlike settle(), this lets real time pass, so timers that fall due within it fire. Negative
    // values count as 0.
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
    return {};
  }

  static QMessageBox* open_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
  }

  // Labels are compared as drawn, so a button whose text is "&Yes" is answered with "Yes".
  Status answer(const std::string& label) {
    QMessageBox* box = open_dialog();
    if (!box) return fail("no dialog is open");
    const QString text = QString::fromStdString(label);
    for (QAbstractButton* button : box->buttons())
      if (shown_label(button->text()) == text) {
        button->click();
        return {};
      }
    return fail(format_context("the dialog has no button {}", label));
  }

  Status dialog() {
    QMessageBox* box = open_dialog();
    if (!box)
      print("none");
    else
      print(quoted(box->windowTitle()) + " " + quoted(box->text()));
    return {};
  }

  Status shot(const std::string& file) {
    QWidget* window = active();
    if (!window) return fail("no window is open");
    // grab() renders the window and its child widgets, not the screen, so menus and dialogs that
    // are windows of their own are missing from the picture. The format is PNG whatever the file
    // name ends in.
    if (!window->grab().save(QString::fromStdString(file), "PNG"))
      return fail(format_context("Could not write {}", file));
    return {};
  }

  Status close(int number) {
    // Numbers count from 1. Zero, a negative number or one past the last window picks the active
    // window, while the number of a deleted window gives null and so an error.
    QWidget* window = number > 0 && static_cast<size_t>(number) <= windows_.size()
                          ? windows_[static_cast<size_t>(number) - 1].data()
                          : active();
    if (!window || !window->isVisible()) return fail("no such window is open");
    // Closing may delete the window, at the latest when settle() delivers deferred deletions, so
    // it is watched through a weak pointer afterwards.
    QPointer<QWidget> weak(window);
    const bool accepted = window->close();
    settle();
    // "refused" needs all three: the close was rejected, the window still exists, and it is still
    // visible after settling. A window that rejects the first close but goes away during the
    // settling counts as closed.
    print(accepted || !weak || !weak->isVisible() ? "closed" : "refused");
    return {};
  }

  Status page() {
    for (QWidget* window : open_windows()) {
      std::string line = window_prefix(window);
      if (auto* launcher = qobject_cast<LauncherWindow*>(window)) {
        const LauncherPage& shown = launcher->view().page();
        line += std::string(page_name(shown.tag));
        if (shown.is_instance_page()) line.append(" ").append(std::to_string(shown.instance));
        if (shown.tag == PageTag::InstanceFiles) line.append(" ").append(std::to_string(shown.tab));
      } else {
        // track() admits only two kinds of window, so one that is not a launcher window is the
        // setup window.
        line += "Setup";
      }
      print(line);
    }
    return {};
  }

  Status windows() {
    // This may be a modal dialog, which is not among the numbered windows; then each line ends in
    // "-".
    QWidget* current = active();
    for (QWidget* window : open_windows())
      print(window_prefix(window) + quoted(window->windowTitle()) + " " +
            std::to_string(window->width()) + "x" + std::to_string(window->height()) + " " +
            (window == current ? "active" : "-"));
    return {};
  }

  Status dump() {
    QWidget* window = active();
    if (!window) return fail("no window is open");
    const std::string prefix = window_prefix(window);
    struct Entry {
      QPoint at;
      QWidget* widget;
    };
    std::vector<Entry> entries;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(window) || !widget->isVisible()) continue;
      const QString text = text_of(widget);
      // Leaves out plain containers, which have neither a name to address them by nor text to
      // show.
      if (widget->objectName().isEmpty() && text.isEmpty()) continue;
      // Qt gives such names to its internal parts, for example the viewport of a scroll area.
      if (widget->objectName().startsWith("qt_")) continue;
      entries.push_back({widget->mapTo(window, QPoint(0, 0)), widget});
    }
    // Reading order: top to bottom, then left to right, in window coordinates so that widgets of
    // different parents compare. Positions (10,5), (0,20) and (2,5) come out as (2,5), (10,5),
    // (0,20). The stable sort keeps widgets at one position in the order they were found, a parent
    // before its children.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.at.y() != b.at.y() ? a.at.y() < b.at.y() : a.at.x() < b.at.x();
    });
    for (const Entry& entry : entries) {
      QWidget* widget = entry.widget;
      // A checked button named "sound" in the first window gives: W1 sound on checked "Sound".
      // Widgets without a name show "-" in its place.
      std::string line = prefix;
      line += widget->objectName().isEmpty() ? "-" : widget->objectName().toStdString();
      line += widget->isEnabled() ? " on" : " off";
      if (auto* button = qobject_cast<QAbstractButton*>(widget);
          button && button->isCheckable() && button->isChecked())
        line += " checked";
      line.append(" ").append(quoted(text_of(widget)));
      print(line);
      // Rows are listed only for views with a name, since their address is built from it; the
      // printed "ID#ROW" can be handed back to `click`.
      if (auto* view = qobject_cast<QAbstractItemView*>(widget);
          view && !widget->objectName().isEmpty())
        dump_rows(prefix, *view);
    }
    return {};
  }

  // One line per visible row of a list ("ID#ROW"), or per visible cell of a table
  // ("ID#ROW:COL"): enabled or not, checked, selected (by the view or by its page), the text.
  static void dump_rows(const std::string& prefix, QAbstractItemView& view) {
    QAbstractItemModel* model = view.model();
    if (!model) return;
    auto* table = qobject_cast<QTableView*>(&view);
    const QRect shown = view.viewport()->rect();
    const QModelIndex root = view.rootIndex();
    // Views other than tables report column 0 only, and their addresses carry no column.
    const int columns = table ? model->columnCount(root) : 1;
    for (int row = 0; row < model->rowCount(root); ++row) {
      if (table && table->isRowHidden(row)) continue;
      for (int column = 0; column < columns; ++column) {
        if (table && table->isColumnHidden(column)) continue;
        const QModelIndex index = model->index(row, column, root);
        const QRect at = view.visualRect(index);
        // Skips cells scrolled out of sight, so a long list shows only its current part. To see
        // other rows, use `scroll` and dump again.
        if (!at.isValid() || !at.intersects(shown)) continue;
        std::string line = prefix + view.objectName().toStdString() + "#" + std::to_string(row);
        if (table) line += ":" + std::to_string(column);
        line += (view.isEnabled() && (index.flags() & Qt::ItemIsEnabled)) ? " on" : " off";
        // Items without a check box return an invalid value here, which is not the same as
        // unchecked but prints the same.
        const QVariant check = index.data(Qt::CheckStateRole);
        if (check.isValid() && check.toInt() == Qt::Checked) line += " checked";
        const bool selected = (view.selectionModel() && view.selectionModel()->isSelected(index)) ||
                              index.data(kRowSelectedRole).toBool();
        if (selected) line += " selected";
        line.append(" ").append(quoted(index.data(Qt::DisplayRole).toString()));
        print(line);
      }
    }
  }

  LauncherRun& run_;
  // A window's number is its index here plus one, so entries must not be erased or reordered.
  std::vector<QPointer<QWidget>> windows_;
  std::shared_ptr<DialogAnswers> answers_;
};

}  // namespace

namespace {
// Prepares the environment and the network options first, then starts the application and its
// windows, and finally feeds standard input to the Driver. The order matters: the platform is
// chosen while QApplication is constructed, and the network options have to be in place before a
// window can send a request.
Status run_ui_probe(probe::Args& args) {
      auto data_dir = args.option("--data-dir");
      const bool signed_in = args.flag("--signed-in");
      auto managed = args.option("--managed-session");
      const bool setup = args.flag("--setup");
      auto network = probe::test_options(args);
      network.resolve = args.options("--resolve");
      VANTOR_TRY(auto rest, args.positional());
      if (!data_dir || !rest.empty())
        return fail(
            "usage: vantor-probe ui --data-dir DIR [--signed-in] [--managed-session D] "
            "[--setup] [--ca F] [--connect-to H=IP:PORT]... [--resolve H=ADDR,...]...");
      ::setenv(launcher_state::kDataDirVariable, data_dir->c_str(), 1);
      // A workspace file already named in the environment is kept, otherwise it goes into the data
      // directory. The data directory itself is overwritten in any case, and QT_QPA_PLATFORM below
      // is set only if absent.
      if (!std::getenv(launcher_state::kWorkspaceFileVariable))
        ::setenv(launcher_state::kWorkspaceFileVariable,
                 (std::filesystem::path(*data_dir) / "workspace.json").c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
      // Has to precede QApplication, whose constructor ends the process when no platform can be
      // started and so could not return an error.
      VANTOR_TRY_VOID(check_display_available());

      launcher_update::StartMode mode;
      // With both options given, --managed-session wins because it is applied second.
      if (setup) mode.kind = launcher_update::StartMode::Kind::Setup;
      if (managed) {
        mode.kind = launcher_update::StartMode::Kind::ManagedSession;
        mode.session_dir = *managed;
      }
      // QApplication keeps references to argc and argv, so these locals are declared before it and
      // outlive it.
      int argc = 1;
      char name[] = "vantor-probe";
      char* argv[] = {name, nullptr};
      QApplication app(argc, argv);
      // Otherwise closing the last window would ask the application to quit, though the script may
      // still have commands to run.
      QApplication::setQuitOnLastWindowClosed(false);
      init_launcher_resources();
      load_launcher_fonts(app);
      LauncherRunOptions options;
      // The real services, reaching loopback fakes through --ca and --connect-to; --signed-in
      // puts an account side with a session in memory in place of the Lumwing one.
      // Every client the windows use goes where --ca, --connect-to and --resolve say: the
      // content pages' Modrinth requests and downloads, the modpack pages and every picture.
      content::ContentNetworkTestOptions content_network;
      content_network.modrinth.http = network;
      content_network.downloads = network;
      content::set_content_network_test_options(content_network);
      launcher_state::workflows::set_modpack_network_test_options(network);
      content::set_preview_image_test_options(network);
      // Captures copies, so the function can be called without regard to the lifetime of the
      // locals here.
      options.services = [signed_in, network] {
        launcher_state::LauncherServiceOptions real;
        real.account_env.http_test = network;
        auto services = launcher_state::launcher_services(std::move(real));
        if (signed_in) services.account = std::make_unique<probe::InertAccount>(true);
        return services;
      };
      // Prints "open URL" for the script to check; no browser is started.
      options.url_opener = [](const QUrl& url) { print("open " + url.toString().toStdString()); };
      VANTOR_TRY(auto run, start_launcher_windows(app, mode, std::move(options)));
      Driver driver(*run);
      // Lets the events of start-up run before the first command looks for a widget.
      driver.settle();
      std::string line;
      // No events are handled while this waits for input. Between commands the windows stand
      // still, and anything that needs time to pass has to be given it by `wait` or `run`.
      while (std::getline(std::cin, line)) {
        // The first failing command ends the script: its error becomes the result and the
        // remaining lines are not read.
        if (Status outcome = driver.execute(line); !outcome) {
          run.reset();
          return outcome;
        }
      }
      // The windows are torn down while the application still exists. The Driver outlives the run
      // for a moment, but its weak pointers turn null with the windows and nothing in it is called
      // any more.
      run.reset();
      return {};
    }
}  // namespace

VANTOR_PROBE_COMMAND(
    "ui",
    "--data-dir DIR [--signed-in] [--managed-session D] [--setup] [--ca F] "
    "[--connect-to H=IP:PORT] [--resolve H=ADDR,...]  (commands: click ID|LIST#ROW "
    "[double|right|shift|ctrl], type, choose, key, go, wait, run, answer, files "
    "PATH..., save PATH, scroll ID DY, resize W H, shot, close, page, windows, "
    "dump, dialog)",
    run_ui_probe);
