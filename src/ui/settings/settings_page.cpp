/*
 * Builds the launcher's settings form and carries its values between the widgets, a working
 * snapshot and the session's workspace. Toggles and combo boxes write straight into `snapshot_`,
 * while text stays in its fields until a save gathers and checks it. Slow jobs (Java probes, file
 * dialogs, opening folders) run on worker threads that answer through channels; `sync()` drains
 * those on the page's side and then renders. `render()` derives the visible state from the
 * snapshot, the errors and the running probe, so code that changes these must be followed by a
 * render.
 */
#include "ui/settings/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher_state/store/paths.h"
#include "launcher_state/workflows/instance_folders.h"
#include "platform/files.h"
#include "ui/app.h"
#include "ui/model/view_workers.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"
#include "ui/updates/update_panel.h"

namespace vantor::ui {

namespace ls = launcher_state;
namespace fs = std::filesystem;

namespace {

// A path too long for its field shows its start, where it differs from the others; setText
// leaves the cursor, and so the view, at its end. The tooltip has it whole.
void show_path(QLineEdit& field, const QString& path) {
  field.setText(path);
  field.setCursorPosition(0);
}

constexpr int kLabelWidth = 150;
constexpr int kNavigationWidth = 150;
// Applied by `row()` to the widgets of rows that have a unit, such as "px" or "files".
constexpr int kNumberWidth = 120;
constexpr int kHeadingPixels = 15;
constexpr const char* kNoDataDirectory = "The game data directory is not available.";
constexpr const char* kCannotStartProbe = "Could not start the Java check. Try again.";

// The folders the Folders section opens, below the game-data directory.
struct DataFolder {
  const char* name;
  // A plain function pointer, so an entry can be a `launcher_state` function or a lambda without
  // captures.
  fs::path (*path)(const fs::path& data_dir);
};
// The order matters: the position in this table is also the index into `folder_paths_` and the
// number in each Open button's object name.
const DataFolder kDataFolders[] = {
    {"Game data", [](const fs::path& dir) { return dir; }},
    {"Instances", ls::instances_dir},
    {"Java runtimes", ls::runtimes_dir},
    {"Assets", ls::assets_dir},
    {"Libraries", ls::libraries_dir},
};

// A fresh installation has none of the folders below the data directory until something is
// downloaded there; opening one makes it, so the button works from the first start.
void open_folder_worker(const fs::path& folder, const SharedChannel<std::string>& failures,
                        const UiWaker& waker) {
  // The steps form a chain: the file manager is asked only when the folder exists or could be
  // made, and the first failure is the one reported. This runs on a worker thread, so the error
  // goes through the channel instead of to a widget.
  Status opened = platform::create_dirs(folder);
  if (opened) opened = ls::open_in_file_manager(folder);
  opened = add_formatted_error_context(std::move(opened), "Cannot open the folder {}", folder);
  if (!opened) {
    failures->send(opened.error().full_text());
    // The message is shown when `sync()` next drains the channel; without the wake it would wait
    // there until something else caused a sync.
    if (waker) waker(std::chrono::nanoseconds::zero());
  }
}

// Only the presence of the variable counts: one set to an empty value still makes this true. The
// check of a save and `render()` both ask here, so the field is locked under the same condition
// the check is told about.
bool data_dir_from_environment() { return std::getenv(ls::kDataDirVariable) != nullptr; }

QLabel* row_label(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  set_width_px(*label, kLabelWidth);
  return label;
}

// A row of a label and widgets; returns the row so it can be hidden as one.
QWidget* row(QWidget* parent, const QString& label, std::initializer_list<QWidget*> widgets,
             const QString& unit = {}) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(row_label(line, label));
  // Rows with a unit hold numbers: a short field reads better than one across the page.
  const bool number = !unit.isEmpty();
  for (QWidget* widget : widgets) {
    // The widgets were usually made as children of the section; moving them into the row lets
    // hiding the row hide them too.
    widget->setParent(line);
    if (number) widget->setFixedWidth(kNumberWidth);
    // A text field without a unit takes the spare width, and anything else keeps its own size. In
    // the Java executable row the path field therefore gets stretch 1 and the Browse button 0.
    layout->addWidget(widget, qobject_cast<QLineEdit*>(widget) && !number ? 1 : 0);
  }
  // The trailing stretch takes up the rest of the line, so the fixed-width field and its unit stay
  // together at the left.
  if (number) {
    auto* suffix = new QLabel(unit, line);
    suffix->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
    layout->addWidget(suffix);
    layout->addStretch(1);
  }
  return line;
}

// The section list: as wide as its widest entry needs with the mark a refused section gets,
// so marking one never moves the form beside it.
class SectionNavigation final : public QWidget {
 public:
  using QWidget::QWidget;

  // Each entry with the longest text it shows.
  std::vector<std::pair<QPushButton*, QString>> entries;

  // Adds to each entry the width its longest text needs beyond the text it shows now. An entry
  // with a hint of 90 whose label measures 40, and 52 when marked, asks for 90 + 12 = 102; once it
  // is marked its own hint is 102 and the extra is 0, so the result stays the same.
  QSize sizeHint() const override {
    QSize size = QWidget::sizeHint();
    for (const auto& [entry, longest] : entries) {
      const QFontMetrics metrics = entry->fontMetrics();
      const int extra =
          metrics.horizontalAdvance(longest) - metrics.horizontalAdvance(entry->text());
      size.setWidth(std::max(size.width(), entry->sizeHint().width() + std::max(0, extra)));
    }
    return size;
  }
};

// Used both for measuring the navigation's width and for the text `render()` shows. The two must
// agree, or a marked entry could outgrow the width kept for it.
QString marked_label(const QString& label) { return QStringLiteral("%1 · !").arg(label); }

// Makes an empty section and hands its layout back through `layout`, which the caller then fills.
// The layout belongs to the returned widget.
QWidget* section_widget(QWidget* parent, const char* id, QVBoxLayout*& layout) {
  auto* section = new QWidget(parent);
  section->setObjectName(id);
  layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  return section;
}

}  // namespace

// The order of construction matters: the builders create the fields, then the snapshot fills them,
// and last the edit signals are connected by walking the finished `fields_` map. Nothing here
// renders; the page gets its first consistent look from `entered()` or `sync()`.
SettingsPage::SettingsPage(Launcher& view)
    : PageWidget(view),
      channel_(std::make_shared<Channel<SettingsEvent>>()),
      runtimes_(system_java_runtimes()),
      dialogs_(std::make_shared<QtSettingsDialogs>(this)),
      folder_failures_(std::make_shared<Channel<std::string>>()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  header_ = page_header(view, "Launcher settings", this);
  column->addWidget(header_);

  auto* columns = new QHBoxLayout;
  columns->setSpacing(16);
  auto* navigation = new SectionNavigation(this);
  navigation->setObjectName("settings-navigation");
  navigation->setAccessibleName("Settings sections");
  // As wide as its widest entry needs, never narrower than its width at scale 1: a column
  // scaled as a whole took the room a small window's form needs at a large interface scale.
  navigation->setMinimumWidth(kNavigationWidth);
  // With a fixed horizontal policy the layout takes the width from `sizeHint()`, which is what
  // makes the reserved room for the mark effective.
  navigation->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* entries = new QVBoxLayout(navigation);
  entries->setContentsMargins(0, 8, 0, 0);
  entries->setSpacing(2);
  for (size_t i = 0; i < kSettingsSectionCount; ++i) {
    const SettingsSectionInfo& info = settings_sections()[i];
    auto* entry = new QPushButton(qs(info.label), navigation);
    entry->setObjectName(QStringLiteral("settings-section:%1").arg(i));
    // A click on a checkable button flips it by itself, so clicking the current section would
    // uncheck it. The render that `show_section()` triggers sets the checked state again from the
    // chosen section.
    entry->setCheckable(true);
    entry->setFlat(true);
    entry->setStyleSheet(
        "QPushButton { text-align: left; padding: 6px 10px; }"
        "QPushButton:checked { background: #2c3440; border-radius: 6px; }");
    text_tooltip(*entry, qs(info.title));
    connect(entry, &QPushButton::clicked, this,
            [this, i] { show_section(static_cast<SettingsSection>(i)); });
    entries->addWidget(entry);
    navigation->entries.emplace_back(entry, marked_label(qs(info.label)));
    // `nav_`, `sections_` and `errors_` share one index, the numeric value of `SettingsSection`.
    nav_[i] = entry;
  }
  entries->addStretch(1);
  columns->addWidget(navigation);

  QScrollArea* scroll = plain_scroll(this, "settings-scroll");
  auto* body = new QWidget(scroll);
  body->setObjectName("settings-body");
  body->setMaximumWidth(kReadingWidth);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 8, 8, 8);
  inner->setSpacing(10);
  // One alert above the sections serves them all; `render()` puts the current section's error into
  // it.
  section_error_ = make_alert(body, "settings-section-error", true);
  inner->addWidget(section_error_);
  // The position of each widget must match its `SettingsSection` value, since navigation and
  // errors look sections up by that number. The null slot holds the place of the update panel and
  // must be filled before the loop below adds the widgets to the layout.
  sections_ = {
      build_java(body),     build_general(body), build_minecraft(body), build_console(body),
      build_commands(body), build_network(body), build_folders(body),   nullptr};
  updates_ = new UpdatePanel(view, body);
  // The panel calls back at the moment it needs the answer, so it sees the form as it is then and
  // not as it was at construction.
  updates_->set_unsaved_settings_check([this] { return settings_unsaved(); });
  sections_[static_cast<size_t>(SettingsSection::Updates)] = updates_;
  for (QWidget* section : sections_) inner->addWidget(section);
  inner->addStretch(1);
  scroll->setWidget(body);
  columns->addWidget(scroll, 1);
  column->addLayout(columns, 1);

  footer_ = new QWidget(this);
  footer_->setObjectName("settings-footer");
  auto* footer = new QHBoxLayout(footer_);
  footer->setContentsMargins(0, 4, 0, 0);
  status_ = new QLabel(footer_);
  status_->setObjectName("settings-status");
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  cancel_ = make_button(footer_, "cancel-settings", "Cancel");
  save_ = make_button(footer_, "save-settings", "Save settings");
  save_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_settings(); });
  connect(save_, &QPushButton::clicked, this, [this] { save_settings(); });
  footer->addWidget(status_, 1);
  footer->addWidget(cancel_);
  footer->addWidget(save_);
  column->addWidget(footer_);

  // `fill_form()` copies from `snapshot_`, so the snapshot has to be taken first.
  snapshot_ = settings_snapshot(session().workspace());
  fill_form();
  // The start leaves the stored proxy password in the credential store (reaching it can mean
  // starting a session bus); it is read now, and the form takes it in when it arrives.
  awaiting_stored_password_ = session().state().proxy_password_pending;
  session().read_stored_proxy_password();
  // Typing into any field makes "Settings saved" untrue, and the restart of the update panel
  // must then ask before it drops the edit. Only the user's edits count: the form's own fills
  // and the dialog results set the flag themselves.
  for (QLineEdit* edit : {max_memory_, java_path_, jvm_args_})
    connect(edit, &QLineEdit::textEdited, this, [this] { text_edited(); });
  // Covers the fields made through `keyed_field()`; the three named in the loop above are held in
  // their own members and are not in this map.
  for (const auto& [id, edit] : fields_)
    connect(edit, &QLineEdit::textEdited, this, [this] { text_edited(); });
  connect(environment_, &QPlainTextEdit::textChanged, this, [this] { text_edited(); });
}

// Registers a text field under its id, which links it to the values of `settings_form_values()`
// and to the texts `form_texts()` collects. Ids must be unique: `emplace` keeps the first entry,
// so a second field with the same id would never be filled or read.
QLineEdit* SettingsPage::keyed_field(QWidget* parent, const char* id, const QString& name) {
  QLineEdit* edit = make_input(parent, id, name);
  fields_.emplace(id, edit);
  return edit;
}

QWidget* SettingsPage::labelled_form_input(QWidget* parent, const char* id, const QString& label,
                                           const QString& unit) {
  return row(parent, label, {keyed_field(parent, id, label)}, unit);
}

// `value` returns a reference into whichever snapshot it is given, so one accessor serves both
// directions: the handler writes through it when the user toggles the box, and `render()` reads
// through it to set the box.
QCheckBox* SettingsPage::toggle(QWidget* parent, const char* id, const QString& text,
                                std::function<bool&(SettingsSnapshot&)> value) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(id);
  connect(box, &QCheckBox::toggled, this, [this, value](bool on) {
    value(snapshot_) = on;
    edited();
  });
  // The handler above has already taken its own copy of `value`, so moving it away here is fine;
  // moving it before the `connect` would leave the handler with an empty function.
  toggles_.emplace_back(box, std::move(value));
  return box;
}

QWidget* SettingsPage::build_java(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-java", layout);
  layout->addWidget(heading_label(section, "Memory", kHeadingPixels));
  // The maximum is entered in GiB and the minimum below it in MiB, so the two texts can't be
  // compared directly: a maximum of 4 is larger than a minimum of 1024.
  max_memory_ = make_input(section, "max-memory", "Maximum memory in GiB");
  layout->addWidget(row(section, "Maximum", {max_memory_}, "GiB"));
  layout->addWidget(labelled_form_input(section, "min-memory", "Minimum memory", "MiB"));
  layout->addWidget(heading_label(section, "Java runtime", kHeadingPixels));
  java_path_ = make_input(section, "java-path", "Java executable");
  // `textChanged` also fires for `setText()`, unlike `textEdited`, so the tooltip follows fills,
  // dialog results and picked runtimes as well as typing.
  connect(java_path_, &QLineEdit::textChanged, java_path_,
          [this](const QString& text) { java_path_->setToolTip(plain_tooltip(text)); });
  auto* browse = make_button(section, "browse-java", "Browse…", "folder");
  // The string comes back with the dialog's result, and `apply_event()` uses it to pick the field
  // that receives the path.
  connect(browse, &QPushButton::clicked, this, [this] { open_settings_file_dialog("java"); });
  layout->addWidget(row(section, "Executable", {java_path_, browse}));
  layout->addWidget(muted_text(section, "Leave empty to select Java automatically."));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  detect_ = make_button(section, "detect-java", "Detect Java", "search");
  test_ = make_button(section, "test-java", "Test Java", "refresh-cw");
  cancel_probe_ = make_button(section, "cancel-java-probe", "Cancel detection", "x");
  connect(detect_, &QPushButton::clicked, this,
          [this] { start_java_probe(JavaProbeMode::Detect); });
  connect(test_, &QPushButton::clicked, this, [this] { start_java_probe(JavaProbeMode::Test); });
  connect(cancel_probe_, &QPushButton::clicked, this, [this] { cancel_java_probe(); });
  buttons->addWidget(detect_);
  buttons->addWidget(test_);
  buttons->addWidget(cancel_probe_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  probe_label_ = new QLabel(section);
  probe_label_->setObjectName("java-probe-message");
  // Java's own words and the paths it was found at.
  probe_label_->setTextFormat(Qt::PlainText);
  probe_label_->setWordWrap(true);
  probe_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(probe_label_);
  // Stays empty until a detection succeeds; `rebuild_runtime_rows()` then puts one button per
  // runtime here.
  runtime_rows_ = new QVBoxLayout;
  runtime_rows_->setSpacing(2);
  layout->addLayout(runtime_rows_);
  layout->addWidget(
      toggle(section, "download-java", "Download compatible Java when needed",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.download_java; }));
  layout->addWidget(heading_label(section, "Launch arguments", kHeadingPixels));
  jvm_args_ = make_input(section, "jvm-args", "JVM arguments");
  layout->addWidget(row(section, "JVM options", {jvm_args_}));
  return section;
}

QWidget* SettingsPage::build_general(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-general", layout);
  layout->addWidget(heading_label(section, "Launcher", kHeadingPixels));
  layout->addWidget(toggle(section, "keep-open", "Keep the launcher visible while playing",
                           [](SettingsSnapshot& s) -> bool& { return s.keep_open; }));
  layout->addWidget(toggle(section, "reduce-motion", "Reduce interface motion",
                           [](SettingsSnapshot& s) -> bool& { return s.reduce_motion; }));
  layout->addWidget(heading_label(section, "Display", kHeadingPixels));
  layout->addWidget(labelled_form_input(section, "ui-scale", "Interface scale", "×  (0.75–1.75)"));
  sort_ = new QComboBox(section);
  sort_->setObjectName("instance-sort");
  sort_->setAccessibleName("Instance order");
  // The items are added before the signal is connected. Filling an empty combo box selects its
  // first item, and a connected handler would write that into the snapshot and render a page that
  // is still being built. The item order must match the values of `ls::SortOrder`, as the index is
  // cast to it.
  sort_->addItems({"Created", "Name", "Version"});
  connect(sort_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Qt reports -1 when nothing is selected, which is no valid sort order.
    if (index < 0) return;
    snapshot_.preferences.sort = static_cast<ls::SortOrder>(index);
    edited();
  });
  layout->addWidget(row(section, "Instance order", {sort_}));
  return section;
}

QWidget* SettingsPage::build_minecraft(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-minecraft", layout);
  layout->addWidget(heading_label(section, "Game window", kHeadingPixels));
  layout->addWidget(
      toggle(section, "custom-resolution", "Use a custom window size",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.custom_resolution; }));
  layout->addWidget(labelled_form_input(section, "width", "Width", "px"));
  layout->addWidget(labelled_form_input(section, "height", "Height", "px"));
  layout->addWidget(toggle(section, "fullscreen", "Start in fullscreen",
                           [](SettingsSnapshot& s) -> bool& { return s.preferences.fullscreen; }));
  layout->addWidget(heading_label(section, "Launch arguments", kHeadingPixels));
  // The row's short label differs from the name the field is given, so this calls `row()` and
  // `keyed_field()` itself instead of `labelled_form_input()`.
  layout->addWidget(
      row(section, "Arguments", {keyed_field(section, "game-args", "Game arguments")}));
  return section;
}

QWidget* SettingsPage::build_console(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-console", layout);
  layout->addWidget(heading_label(section, "When a game runs", kHeadingPixels));
  layout->addWidget(
      toggle(section, "console-on-launch", "Open Console when launching",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.console_on_launch; }));
  layout->addWidget(
      toggle(section, "console-on-error", "Open Console after a failure",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.console_on_error; }));
  layout->addWidget(
      toggle(section, "close-console-on-exit", "Return to instances after a normal exit",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.close_console_on_exit; }));
  layout->addWidget(heading_label(section, "Output", kHeadingPixels));
  layout->addWidget(
      toggle(section, "default-wrap", "Wrap long lines",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.console_wrap; }));
  layout->addWidget(
      toggle(section, "default-follow", "Follow new output",
             [](SettingsSnapshot& s) -> bool& { return s.preferences.console_follow; }));
  layout->addWidget(labelled_form_input(section, "font-size", "Font size", "px"));
  layout->addWidget(labelled_form_input(section, "history", "History", "lines"));
  return section;
}

QWidget* SettingsPage::build_commands(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-commands", layout);
  layout->addWidget(heading_label(section, "Launch hooks", kHeadingPixels));
  layout->addWidget(labelled_form_input(section, "wrapper", "Wrapper"));
  layout->addWidget(labelled_form_input(section, "pre-launch", "Before launch"));
  layout->addWidget(labelled_form_input(section, "post-exit", "After exit"));
  layout->addWidget(
      muted_text(section,
                 "Commands run directly, without a shell. Hooks can use INST_NAME, INST_ID, "
                 "INST_DIR, INST_MC_DIR and INST_JAVA."));
  layout->addWidget(heading_label(section, "Environment", kHeadingPixels));
  // Not a `QLineEdit`, so it can't join `fields_`; `form_texts()`, `fill_form()` and the
  // constructor's signal connections each handle it separately.
  environment_ = new QPlainTextEdit(section);
  environment_->setObjectName("environment");
  environment_->setAccessibleName("Environment variables");
  environment_->setFixedHeight(110);
  layout->addWidget(environment_);
  layout->addWidget(muted_text(section, "One KEY=VALUE per line."));
  return section;
}

QWidget* SettingsPage::build_network(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-network", layout);
  layout->addWidget(heading_label(section, "Downloads", kHeadingPixels));
  layout->addWidget(labelled_form_input(section, "concurrent", "Parallel", "files"));
  layout->addWidget(labelled_form_input(section, "attempts", "Attempts", "per file"));
  layout->addWidget(labelled_form_input(section, "connect-timeout", "Connect", "seconds"));
  layout->addWidget(labelled_form_input(section, "request-timeout", "Request", "seconds"));
  layout->addWidget(heading_label(section, "Proxy", kHeadingPixels));
  proxy_mode_ = new QComboBox(section);
  proxy_mode_->setObjectName("proxy-mode");
  proxy_mode_->setAccessibleName("Connection");
  // As with the instance order, the items follow the values of `ls::ProxyMode` and are added
  // before the signal is connected.
  proxy_mode_->addItems({"System", "Direct", "Custom"});
  connect(proxy_mode_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    snapshot_.preferences.proxy_mode = static_cast<ls::ProxyMode>(index);
    edited();
  });
  layout->addWidget(row(section, "Connection", {proxy_mode_}));
  // Kept as whole rows so `render()` can hide labels and fields together unless the mode is
  // Custom. Hidden fields keep their text and are still collected by `form_texts()`.
  proxy_rows_ = {labelled_form_input(section, "proxy-url", "HTTP(S) URL"),
                 labelled_form_input(section, "proxy-user", "Username"),
                 labelled_form_input(section, "proxy-password", "Password")};
  // The field exists only once the rows above have been built, and `at()` would throw before that.
  fields_.at("proxy-password")->setEchoMode(QLineEdit::Password);
  for (QWidget* proxy_row : proxy_rows_) layout->addWidget(proxy_row);
  return section;
}

QWidget* SettingsPage::build_folders(QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* section = section_widget(parent, "settings-folders", layout);
  layout->addWidget(heading_label(section, "Game data location", kHeadingPixels));
  // The id is also the name passed to the file dialog below, so a chosen folder finds its way back
  // to this field through `fields_`.
  QLineEdit* data = keyed_field(section, "data-directory", "Game data directory");
  browse_data_ = make_button(section, "choose-data-directory", "Browse…", "folder");
  connect(browse_data_, &QPushButton::clicked, this,
          [this] { open_settings_file_dialog("data-directory"); });
  layout->addWidget(row(section, "Directory", {data, browse_data_}));
  data_hint_ = muted_text(section, {});
  data_hint_->setObjectName("data-directory-hint");
  layout->addWidget(data_hint_);
  // Groups the heading and the folder rows so they can be hidden together while there is no game
  // service, and so no data directory to list.
  open_group_ = new QWidget(section);
  open_group_->setObjectName("open-data-folders");
  auto* group = new QVBoxLayout(open_group_);
  group->setContentsMargins(0, 6, 0, 0);
  group->setSpacing(6);
  group->addWidget(heading_label(open_group_, "Open a folder", kHeadingPixels));
  for (size_t i = 0; i < std::size(kDataFolders); ++i) {
    auto* line = new QWidget(open_group_);
    auto* cells = new QHBoxLayout(line);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->addWidget(row_label(line, kDataFolders[i].name));
    // A path too long for the row is cut in its middle, keeping the folder's own name, and
    // shows whole in its tooltip.
    auto* path = new ElidedLabel(line, Qt::ElideMiddle);
    path->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
    cells->addWidget(path, 1);
    auto* open = make_button(line, "open-data-folder", "Open", "folder");
    open->setObjectName(QStringLiteral("open-data-folder:%1").arg(i));
    text_tooltip(*open, QStringLiteral("Open %1").arg(kDataFolders[i].name));
    connect(open, &QPushButton::clicked, this, [this, i] {
      // Looked up at the click and not captured when the button is made, because the service can
      // be absent.
      const ls::GameService* service = session().game_service();
      if (!service) return;
      const fs::path folder = kDataFolders[i].path(service->data_dir());
      // The worker gets copies of the folder, the channel and the waker and no pointer to the
      // page, so it can finish even if the page is gone.
      spawn_view_worker(nullptr, [folder, failures = folder_failures_, waker = session().waker()] {
        open_folder_worker(folder, failures, waker);
      });
    });
    cells->addWidget(open);
    // Pushed in table order; `render()` pairs the labels with `kDataFolders` by index.
    folder_paths_.push_back(path);
    group->addWidget(line);
  }
  layout->addWidget(open_group_);
  return section;
}

// --- Form ----------------------------------------------------------------------------------

std::string SettingsPage::form_field_text(std::string_view id) const {
  // `at()` throws for an id that was never registered, so callers must pass one given to
  // `keyed_field()`.
  return to_std(fields_.at(std::string(id))->text());
}

// Collects the texts exactly as typed. Numbers and paths are not judged here; that happens in
// `check_settings_form()` during a save.
SettingsTexts SettingsPage::form_texts() const {
  SettingsTexts texts;
  for (const auto& [id, edit] : fields_) texts.fields.emplace(id, to_std(edit->text()));
  texts.max_memory = to_std(max_memory_->text());
  texts.java_path = to_std(java_path_->text());
  texts.jvm_args = to_std(jvm_args_->text());
  texts.environment = to_std(environment_->toPlainText());
  return texts;
}

// Puts the snapshot's text values into the fields; toggles and combo boxes follow in `render()`.
// Each id from `settings_form_values()` must have a field, or `at()` throws. `setText()` does not
// emit `textEdited`, so filling the line edits never counts as an edit.
void SettingsPage::fill_form() {
  for (const auto& [id, text] : settings_form_values(snapshot_)) fields_.at(id)->setText(qs(text));
  {
    // The text area has no signal for the user's edits alone; its fill is kept quiet.
    const QSignalBlocker quiet(environment_);
    environment_->setPlainText(qs(snapshot_.preferences.environment));
  }
  max_memory_->setText(QString::number(snapshot_.memory_gb));
  show_path(*java_path_, qs(snapshot_.java_path));
  jvm_args_->setText(qs(snapshot_.preferences.jvm_args));
}

bool SettingsPage::settings_unsaved() const {
  // An edit clears `saved_`, so while it is set the form is taken as saved and the comparison is
  // skipped.
  if (saved_) return false;
  // Two sources are compared with the workspace: the snapshot for toggles and combo boxes, and the
  // live texts for the fields, whose typing never reaches the snapshot.
  return settings_form_differs(settings_snapshot(session().workspace()), snapshot_, form_texts());
}

void SettingsPage::edited() {
  // Must be called after a change to the snapshot, or after code sets a field itself, since
  // neither clears the flag.
  saved_ = false;
  render();
}

void SettingsPage::text_edited() {
  // Nothing else on the page follows a keystroke; only the footer's status can change.
  if (saved_) edited();
}

// --- Actions -------------------------------------------------------------------------------

void SettingsPage::show_section(SettingsSection section) {
  // The choice is kept in the view and not in the page; `render()` reads it back and limits it to
  // a valid index.
  view().settings_section = static_cast<uint8_t>(section);
  render();
}

// Checks the whole form, saves the part that was accepted and keeps the errors by section for
// `render()` to mark. The flag and the old errors are cleared first, so a failed attempt can't
// leave an earlier "Settings saved" or an outdated mark in place.
void SettingsPage::save_settings() {
  saved_ = false;
  errors_ = {};
  const SettingsSnapshot stored = settings_snapshot(session().workspace());
  SettingsCheck check =
      check_settings_form(stored, snapshot_, form_texts(), data_dir_from_environment());
  errors_ = check.errors;
  // The draft starts from the current workspace, so whatever the settings don't cover is carried
  // over unchanged.
  const ls::Workspace draft = apply_settings_snapshot(session().workspace(), check.accepted);
  Status outcome = session().save_preferences(draft);
  if (!outcome) {
    view().notice = outcome.error().full_text();
  } else {
    view().notice.reset();
    // The accepted values are handed over even if a section has an error, but the form then counts
    // as not saved. With one refused section the footer asks for a review and `settings_unsaved()`
    // goes on comparing.
    saved_ = !check.has_errors();
  }
  render();
  view().render();
}

// Drops the edits and any work in progress, then leaves the page. The form is refilled from the
// workspace so that the next visit starts from the stored values.
void SettingsPage::cancel_settings() {
  if (probe_) probe_->cancel();
  // Results still on their way belong to the old channel and are lost with it.
  channel_->close();
  channel_ = std::make_shared<Channel<SettingsEvent>>();
  // Cleared here because the thread's report goes to the closed channel and will never reach
  // `apply_event()`, where a probe is normally cleared. Left set, it would keep
  // `start_java_probe()` from starting another one.
  probe_.reset();
  errors_ = {};
  probe_message_.reset();
  detected_.clear();
  rebuild_runtime_rows();
  snapshot_ = settings_snapshot(session().workspace());
  fill_form();
  saved_ = false;
  view().navigate_back();
}

// Starts a detection or a test on a worker thread. A set `probe_` means one is running, and a
// second request is ignored. Without a game service there is no data directory to give the job, so
// nothing starts.
void SettingsPage::start_java_probe(JavaProbeMode mode) {
  if (probe_) return;
  const ls::GameService* service = session().game_service();
  if (!service) return;
  SharedCancelFlag flag = make_cancel_flag();
  probe_ = flag;
  probe_message_.reset();
  // The job takes copies of the texts because a worker thread must not read widgets. For a test,
  // `apply_event()` later compares texts that come back with the result against the form.
  JavaProbeJob job{channel_,
                   to_std(java_path_->text()),
                   to_std(max_memory_->text()),
                   form_field_text("min-memory"),
                   to_std(jvm_args_->text()),
                   service->data_dir(),
                   flag,
                   session().waker(),
                   mode};
  try {
    spawn_view_worker(
        flag, [job = std::move(job), runtimes = runtimes_] { java_probe_thread(job, *runtimes); });
  } catch (const std::system_error&) {
    // No thread means no report to clear the flag, so it is cleared here; otherwise the Detect and
    // Test buttons would stay disabled.
    probe_.reset();
    probe_message_ = kCannotStartProbe;
  }
  render();
}

// Only raises the flag. `probe_` stays set until the thread reports, so the buttons remain
// disabled for that time, and `apply_event()` then throws the result away.
void SettingsPage::cancel_java_probe() {
  if (!probe_) return;
  probe_->cancel();
  render();
}

// The dialog is handled on a worker so the page does not wait for it. The worker keeps the channel
// of this moment: if the user cancels the settings meanwhile, the late choice goes to the closed
// channel and does not change the refilled form.
void SettingsPage::open_settings_file_dialog(const std::string& field) {
  try {
    spawn_view_worker(nullptr,
                      [field, dialogs = dialogs_, sender = channel_, waker = session().waker()] {
                        settings_dialog_thread(field, *dialogs, sender, waker);
                      });
  } catch (const std::system_error&) {
    // Nothing was started; the button can simply be pressed again.
  }
}

void SettingsPage::cancel_work() {
  if (probe_) probe_->cancel();
}

// A probe's result describes the form as it was; once the user has gone elsewhere it is not
// wanted. The flag stays until the thread reports, so a probe started on return waits for it.
void SettingsPage::leaving(const LauncherPage&) { cancel_work(); }

// --- Results -------------------------------------------------------------------------------

void SettingsPage::apply_event(SettingsEvent event) {
  if (auto* detected = std::get_if<SettingsEvent::Detected>(&event.value)) {
    // The probe is cleared before anything else is decided, so a report that is cancelled, failed
    // or outdated still frees the buttons for another run.
    SharedCancelFlag flag = std::exchange(probe_, nullptr);
    if (!flag || flag->is_cancelled()) return;
    // On an error the runtimes from an earlier detection stay listed; only a successful run
    // replaces them, and one that finds nothing empties the list.
    if (auto* error = std::get_if<std::string>(&detected->outcome)) {
      probe_message_ = *error;
      return;
    }
    detected_ = std::get<std::vector<DetectedJava>>(std::move(detected->outcome));
    probe_message_ = detected_.empty() ? std::string("No installed Java runtimes found.")
                                       : fmt::format("Found {} Java runtimes.", detected_.size());
    rebuild_runtime_rows();
  } else if (auto* tested = std::get_if<SettingsEvent::Tested>(&event.value)) {
    SharedCancelFlag flag = std::exchange(probe_, nullptr);
    if (!flag || flag->is_cancelled()) return;
    // A result for texts the user has changed since would describe settings nobody chose.
    if (tested->java_path != to_std(java_path_->text()) ||
        tested->max_memory != to_std(max_memory_->text()) ||
        tested->jvm_args != to_std(jvm_args_->text()))
      return;
    if (auto* major = std::get_if<uint32_t>(&tested->outcome))
      probe_message_ =
          fmt::format("Java {} accepted the selected memory and JVM arguments.", *major);
    else
      probe_message_ = std::get<std::string>(tested->outcome);
  } else if (auto* dialog = std::get_if<SettingsEvent::Dialog>(&event.value)) {
    // No path means nothing was chosen, so the field and the saved state stay as they are.
    if (!dialog->path) return;
    const QString path = QString::fromStdString(dialog->path->string());
    // The Java field is kept outside `fields_`, so looking up "java" there would throw.
    if (dialog->field == "java")
      show_path(*java_path_, path);
    else
      fields_.at(dialog->field)->setText(path);
    // Setting the text from code emits no `textEdited`, so the flag is cleared by hand. The render
    // that follows in `sync()` updates the footer.
    saved_ = false;
  }
}

// Replaces the buttons with one for each entry in `detected_`; an empty list just removes them.
// `takeAt()` hands over the layout item but not the widget inside it, so both have to be deleted.
void SettingsPage::rebuild_runtime_rows() {
  while (QLayoutItem* item = runtime_rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (size_t i = 0; i < detected_.size(); ++i) {
    const DetectedJava& entry = detected_[i];
    const QString path = QString::fromStdString(entry.path.string());
    // The path is inserted last, so a folder name that itself contains something like "%1" is not
    // taken for a placeholder.
    auto* button = new QPushButton(QStringLiteral("Java %1 · %2").arg(entry.major).arg(path),
                                   sections_[0] ? sections_[0] : this);
    button->setObjectName(QStringLiteral("java-runtime:%1").arg(i));
    button->setFlat(true);
    button->setStyleSheet("QPushButton { text-align: left; padding: 4px 8px; }");
    // The handler holds its own copy of the path and does not refer to `detected_`, which the next
    // detection replaces.
    connect(button, &QPushButton::clicked, this, [this, path] {
      show_path(*java_path_, path);
      edited();
    });
    runtime_rows_->addWidget(button);
    // A layout shows a new child of a shown widget only on a later turn of the event loop.
    button->show();
  }
}

void SettingsPage::take_stored_password() {
  // Runs on each sync but acts once: it waits until the pending flag clears, then takes the
  // password and stops expecting it.
  if (!awaiting_stored_password_ || session().state().proxy_password_pending) return;
  awaiting_stored_password_ = false;
  const std::string& stored = session().workspace().preferences.proxy_password;
  QLineEdit* field = fields_.at("proxy-password");
  // What the user typed before the store answered stays.
  if (stored.empty() || !field->text().isEmpty()) return;
  // Both the snapshot and the field receive the password. `saved_` is left alone, because loading
  // a stored value is not an edit.
  snapshot_.preferences.proxy_password = stored;
  field->setText(qs(stored));
}

// Takes in whatever the workers have delivered since the last call. `apply_event()` does not
// render by itself; the single render at the end covers all the events drained here. Folder
// failures are received even when another page is open, so an old one can't appear on a later
// visit.
void SettingsPage::sync(const SessionEvent&) {
  take_stored_password();
  updates_->sync();
  while (auto event = channel_->try_receive()) apply_event(std::move(*event));
  // A failure that comes after the player left Settings belongs to no page in view.
  while (auto failure = folder_failures_->try_receive())
    if (view().page().tag == PageTag::Settings) view().notice = std::move(*failure);
  render();
}

void SettingsPage::entered(const LauncherPage&) { render(); }

// --- Render --------------------------------------------------------------------------------

void SettingsPage::render() {
  sync_page_header(view(), *header_);
  // The stored number is not guaranteed to name a section; one past the end selects the last
  // section instead of reading outside the arrays.
  const size_t current = std::min<size_t>(view().settings_section, kSettingsSectionCount - 1);
  for (size_t i = 0; i < kSettingsSectionCount; ++i) {
    const QString label = qs(settings_sections()[i].label);
    // A refused section is marked in the navigation whether or not it is open, while its full
    // error text appears only when it is the current one.
    nav_[i]->setText(errors_[i] ? marked_label(label) : label);
    nav_[i]->setChecked(i == current);
    sections_[i]->setVisible(i == current);
  }
  show_optional_text(*section_error_, errors_[current]);

  for (auto& [box, value] : toggles_) {
    // `setChecked()` emits `toggled` when the state changes. Unblocked, the handler would treat
    // the refresh as a user's edit, clear `saved_` and call `render()` again from within itself.
    const QSignalBlocker quiet(box);
    box->setChecked(value(snapshot_));
  }
  {
    // Blocked for the same reason as the toggles: `currentIndexChanged` does not tell a change by
    // code from one by the user.
    const QSignalBlocker quiet_sort(sort_);
    sort_->setCurrentIndex(static_cast<int>(snapshot_.preferences.sort));
    const QSignalBlocker quiet_proxy(proxy_mode_);
    proxy_mode_->setCurrentIndex(static_cast<int>(snapshot_.preferences.proxy_mode));
  }
  const bool custom_proxy = snapshot_.preferences.proxy_mode == ls::ProxyMode::Custom;
  for (QWidget* proxy_row : proxy_rows_) proxy_row->setVisible(custom_proxy);

  const ls::GameService* service = session().game_service();
  for (QPushButton* probe : {detect_, test_}) {
    // Needs both no running probe and a game service; the tooltip explains just the missing
    // service, since a running probe shows in the Cancel button.
    probe->setEnabled(!probe_ && service);
    probe->setToolTip(service ? QString() : kNoDataDirectory);
  }
  cancel_probe_->setVisible(probe_ != nullptr);
  probe_label_->setText(probe_message_ ? qs(*probe_message_) : QString());
  probe_label_->setVisible(probe_message_.has_value());

  const bool from_environment = data_dir_from_environment();
  // While the environment sets the location, the field and its Browse button are locked, and the
  // hint below names the variable.
  fields_.at("data-directory")->setEnabled(!from_environment);
  browse_data_->setEnabled(!from_environment);
  data_hint_->setText(
      from_environment ? "VANTOR_DATA_DIR controls this location."
                       : "Applies after restart. Existing files stay in their current location.");
  open_group_->setVisible(service != nullptr);
  if (service)
    for (size_t i = 0; i < folder_paths_.size(); ++i)
      folder_paths_[i]->setText(
          QString::fromStdString(kDataFolders[i].path(service->data_dir()).string()));

  // Updates is the one section that is not part of this page's form, so Save and Cancel have
  // nothing to act on there.
  footer_->setVisible(current != static_cast<size_t>(SettingsSection::Updates));
  const ls::LauncherState& state = session().state();
  const bool saving = session().save_in_flight();
  QString status;
  // The order gives the priority: errors hide "Saving…", and that hides "Settings saved". The last
  // also needs the absence of a save error, because `saved_` is set when the save is accepted,
  // possibly while it is still in flight.
  if (std::any_of(errors_.begin(), errors_.end(), [](const auto& e) { return e.has_value(); }))
    status = "Review the marked sections.";
  else if (saving)
    status = "Saving…";
  else if (saved_ && !state.save_error)
    status = "Settings saved";
  status_->setText(status);
  cancel_->setEnabled(!saving);
  // A read-only workspace blocks saving but not Cancel, so the user can still leave by that
  // button.
  save_->setEnabled(!saving && !session().read_only());
  save_->setToolTip(session().read_only() ? qs(ls::kReadOnlyWorkspace) : QString());
  updates_->render();
}

// Registers the factory for this page and the hook that starts an update check. It has to run
// before either is asked for.
void install_settings_page() {
  register_page(PageTag::Settings, [](Launcher& view) { return new SettingsPage(view); });
  register_update_check([](Launcher& view) {
    // The cast gives null when the view has no settings page widget, and the request for an update
    // check then does nothing.
    if (auto* page = dynamic_cast<SettingsPage*>(view.page_widget(PageTag::Settings)))
      page->updates().start_update_check();
  });
}

}  // namespace vantor::ui
