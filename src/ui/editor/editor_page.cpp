/*
 * Builds the instance editor and keeps its widgets a picture of one optional state object. Input
 * handlers write into state_ and call render(), which pushes the state back into the widgets,
 * while rendering_ keeps the signals this sets off from being taken for user edits. Opening an
 * instance loads or keeps its state and then picks a tab; sync() later drops the state of a
 * vanished instance and collects the export picker's answer. Actions run a workflow through the
 * session and hand its outcome to take_outcome(). locked() disables the controls during other
 * work, and most actions test it again before they start.
 */
#include "ui/editor/editor_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "core/text.h"
#include "launcher_state/workflows/instance_operations.h"
#include "platform/thread.h"
#include "ui/editor/export_picker.h"
#include "ui/editor/operation_panel.h"
#include "ui/pages/file_dialogs.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"

namespace vantor::ui {

namespace ls = launcher_state;
namespace fs = std::filesystem;

namespace {

// The position is the row in the loader choice. render_version() goes the other way by casting the
// loader to int, so the rows, this array and the enum values must keep the same order.
constexpr ls::Loader kLoaders[] = {ls::Loader::Vanilla, ls::Loader::Fabric, ls::Loader::Forge,
                                   ls::Loader::NeoForge};
const QColor kDestructive(0xf0, 0x8a, 0x8a);

QComboBox* make_select(QWidget* parent, const char* id, const QString& accessible) {
  auto* select = make_search_select(parent, id);
  select->setAccessibleName(accessible);
  return select;
}

// Hands the new box's layout back through the reference. The constructor passes the same variable
// each time, so after a call the following addWidget() lines fill the new section and no longer
// the one before.
QWidget* section(QWidget* parent, QVBoxLayout*& layout) {
  auto* box = new QWidget(parent);
  layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return box;
}

// Only the active and inactive colour groups change, so a button that render() disables still
// takes the ordinary disabled text colour.
void make_destructive(QPushButton& button) {
  QPalette palette = button.palette();
  palette.setColor(QPalette::Active, QPalette::ButtonText, kDestructive);
  palette.setColor(QPalette::Inactive, QPalette::ButtonText, kDestructive);
  button.setPalette(palette);
}

void set_text(QLineEdit& input, const std::string& text) {
  // render() runs after each keystroke, and setText() would move the cursor to the end and drop
  // the undo history. When the user types, the state already equals the field, so this return
  // leaves the field alone.
  if (input.text() == qs(text)) return;
  input.setText(qs(text));
  // A name longer than its field shows from its start, not its end, until it is typed in.
  if (!input.hasFocus()) input.setCursorPosition(0);
}

// Brings a select's items and choice in line with the editor's select.
void render_select(QComboBox& select, const EditorSelect& state, bool loading,
                   const QString& placeholder, bool disabled) {
  // Clearing and refilling moves the current row, and the first item added to an empty select can
  // select itself. Blocking the signals keeps those passing values from being heard as choices.
  const QSignalBlocker block(select);
  bool same = select.count() == static_cast<int>(state.items.size());
  // The rows are compared with the items first, so an unchanged list is not rebuilt on each
  // render. The count test comes before the loop and keeps the index within items; the loop stops
  // at the first difference.
  for (int i = 0; same && i < select.count(); ++i)
    same = select.itemText(i) == qs(state.items[static_cast<size_t>(i)]);
  if (!same) {
    select.clear();
    for (const std::string& item : state.items) select.addItem(qs(item));
  }
  // A choice that is no longer in the list counts as no choice. With rows 1.20 and 1.21, a
  // selected 1.21 gives row 1, while a selected 1.19 gives -1; the edit text is then cleared so
  // that the placeholder can show.
  const int index = state.selected ? select.findText(qs(*state.selected)) : -1;
  if (select.currentIndex() != index) select.setCurrentIndex(index);
  if (index < 0 && !select.currentText().isEmpty()) select.clearEditText();
  select.lineEdit()->setPlaceholderText(loading ? QStringLiteral("Loading…") : placeholder);
  select.setEnabled(!disabled && !loading);
}

// Folds the tabs into the sections the frame knows: Version and Notes have one each, and the three
// settings tabs share Settings. JavaAndMemory therefore gives Settings, and which of the three is
// open is kept only in the page's state.
EditorSection section_of(EditorTab tab) {
  switch (tab) {
    case EditorTab::Version:
      return EditorSection::Version;
    case EditorTab::Notes:
      return EditorSection::Notes;
    default:
      return EditorSection::Settings;
  }
}

}  // namespace

// Builds all widgets once; later changes only show, hide, fill or enable them. The four field
// sections sit one under the other in a single scroll area, of which render() shows one, while the
// notes are a separate page of the stack because they scroll by themselves.
InstanceEditorPage::InstanceEditorPage(Launcher& view) : PageWidget(view) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  empty_ = muted_text(this, QString(), "instance-editor-empty");
  root->addWidget(empty_);
  editor_ = new QWidget(this);
  root->addWidget(editor_, 1);
  auto* column = new QVBoxLayout(editor_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  title_ = new QLabel(editor_);
  title_->setObjectName("instance-editor-title");
  style_semibold(*title_, 18);
  column->addWidget(title_);

  tabs_ = new QTabBar(editor_);
  tabs_->setObjectName("instance-settings-tabs");
  tabs_->addTab("Details");
  // In a tab label a single & marks a shortcut key, so && is needed to show one. A tooltip has no
  // such rule, which is why the loop below turns it back into a single &.
  tabs_->addTab("Java && memory");
  tabs_->addTab("Copy && export");
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  // In a narrow page at a large scale the tabs shorten their labels rather than hide a tab
  // behind scroll arrows; each keeps its whole label as its tooltip.
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideRight);
  for (int tab = 0; tab < tabs_->count(); ++tab)
    tabs_->setTabToolTip(tab,
                         tabs_->tabText(tab).replace(QStringLiteral("&&"), QStringLiteral("&")));
  // tabBarClicked comes only from a click, so the setCurrentIndex() in render() does not lead back
  // into choose_tab(), which would reset the scroll position and the saved mark. The index is -1
  // for a click beside the tabs.
  connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
    static constexpr EditorTab tabs[] = {EditorTab::Details, EditorTab::JavaAndMemory,
                                         EditorTab::CopyAndExport};
    if (index >= 0 && index < 3) choose_tab(tabs[index]);
  });
  column->addWidget(tabs_, 0, Qt::AlignLeft);

  error_ = make_alert(editor_, "instance-management-error", true);
  error_->setMaximumWidth(kReadingWidth);
  column->addWidget(error_);

  content_ = new QStackedWidget(editor_);
  notes_ = new QPlainTextEdit(content_);
  notes_->setObjectName("instance-notes");
  notes_->setAccessibleName("Instance notes");
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
    // textChanged is also sent when render() calls setPlainText(). Without the rendering_ test,
    // loading an instance's notes would count as an edit and clear the saved mark.
    if (rendering_ || !state_) return;
    state_->notes = to_std(notes_->toPlainText());
    state_->saved = false;
    render();
  });
  content_->addWidget(notes_);

  scroll_ = plain_scroll(content_, "instance-management-scroll");
  scroll_->setAccessibleName("Instance settings");
  // The fields follow the page's width and scroll only up and down.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Only movement outside a render is stored. When render() sets the bar, the value may be
    // clamped to the range of the moment, and that must not replace the remembered position.
    if (!rendering_ && state_) state_->scroll = value;
  });
  auto* body = new QWidget(scroll_);
  body->setMaximumWidth(kReadingWidth);
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 8, 0);
  scroll_->setWidget(body);
  content_->addWidget(scroll_);
  column->addWidget(content_, 1);

  // A text input of the state: typing stores the text and clears the saved mark.
  const auto bind = [this](QLineEdit* input, std::string InstanceEditorState::*member,
                           bool clears_mark) {
    // textEdited is sent for typing but not for setText(), so no rendering_ test is needed here.
    // The member pointer lets one handler serve all the text fields. The copy fields pass false
    // for clears_mark, because Save does not write them and typing there leaves nothing unsaved.
    connect(input, &QLineEdit::textEdited, this, [this, member, clears_mark](const QString& text) {
      if (!state_) return;
      (*state_).*member = to_std(text);
      if (clears_mark) state_->saved = false;
      render();
    });
  };

  // Details.
  QVBoxLayout* layout = nullptr;
  details_ = section(body, layout);
  name_ = make_input(details_, "editor-instance-name", "Instance name");
  limit_instance_name(*name_);
  group_ = make_input(details_, "editor-instance-group", "Instance group");
  bind(name_, &InstanceEditorState::name, true);
  bind(group_, &InstanceEditorState::group, true);
  layout->addWidget(labelled_field(details_, "Name", name_));
  layout->addWidget(labelled_field(details_, "Group", group_));
  layout->addWidget(muted_text(
      details_, "Remove the profile to keep its files, or delete the instance and its files."));
  // The two buttons go one under the other where the page is too narrow for both.
  auto* removal = new FlowLayout;
  remove_ = make_button(details_, "remove-profile", "Remove from launcher");
  delete_ = make_button(details_, "delete-instance", "Delete instance and files", "trash-2");
  make_destructive(*delete_);
  // The palette colours only the label, so the icon is replaced by one drawn in the same colour.
  delete_->setIcon(launcher_icon("trash-2", kDestructive));
  connect(remove_, &QPushButton::clicked, this, [this] { request_instance_removal(false); });
  connect(delete_, &QPushButton::clicked, this, [this] { request_instance_removal(true); });
  removal->addWidget(remove_);
  removal->addWidget(delete_);
  layout->addLayout(removal);
  fields->addWidget(details_);

  // Version.
  version_ = section(body, layout);
  norvale_select_ = make_select(version_, "instance-norvale-build", "Instance Norvale build");
  norvale_field_ = labelled_field(version_, "Build", norvale_select_);
  layout->addWidget(norvale_field_);
  connect(norvale_select_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (rendering_ || !state_) return;
    // The select's rows mirror the items in the same order, so the row number indexes them
    // directly. A row of -1, sent when nothing is current, leaves the earlier choice in the state.
    // The version and loader build selects follow the same rule.
    if (index >= 0 && static_cast<size_t>(index) < state_->norvale_builds.items.size())
      state_->norvale_builds.selected = state_->norvale_builds.items[static_cast<size_t>(index)];
    state_->saved = false;
    render();
  });
  version_select_ =
      make_select(version_, "instance-minecraft-version", "Instance Minecraft version");
  version_field_ = labelled_field(version_, "Minecraft", version_select_);
  layout->addWidget(version_field_);
  connect(version_select_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (rendering_ || !state_) return;
    if (index >= 0 && static_cast<size_t>(index) < state_->versions.items.size())
      state_->versions.selected = state_->versions.items[static_cast<size_t>(index)];
    // Loader builds depend on the loader and the game version together, so this call must follow
    // the store above: it reads the selected version from the state.
    request_loader_builds();
    refresh_selects();
    state_->saved = false;
    render();
  });
  loader_choice_ = make_loader_choice(nullptr, "instance-runtime-loader");
  loader_field_ =
      labelled_field(version_, "Mod loader", mod_loader_chooser(loader_choice_, nullptr));
  layout->addWidget(loader_field_);
  // activated is sent only when the user picks a row, not by the setCurrentIndex() in
  // render_version(). That is why this handler has no rendering_ test, unlike those on
  // currentIndexChanged.
  connect(loader_choice_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    // The upper bound is the last position in kLoaders and has to move with that array.
    if (!state_ || index < 0 || index > 3) return;
    state_->loader = kLoaders[index];
    state_->saved = false;
    request_loader_builds();
    refresh_selects();
    render();
  });
  loader_build_select_ =
      make_select(version_, "instance-loader-version", "Instance loader version");
  loader_build_field_ = labelled_field(version_, "Build", loader_build_select_);
  layout->addWidget(loader_build_field_);
  connect(loader_build_select_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (rendering_ || !state_) return;
    if (index >= 0 && static_cast<size_t>(index) < state_->loader_builds.items.size())
      state_->loader_builds.selected = state_->loader_builds.items[static_cast<size_t>(index)];
    state_->saved = false;
    render();
  });
  catalog_error_ = make_alert(version_, "instance-runtime-catalog-error", true);
  layout->addWidget(catalog_error_);
  refresh_ = make_button(version_, "refresh-instance-runtime", "Refresh versions", "refresh-cw");
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh_instance_runtime(); });
  layout->addWidget(refresh_, 0, Qt::AlignLeft);
  fields->addWidget(version_);

  // Java & memory.
  memory_ = section(body, layout);
  layout->addWidget(heading_label(memory_, "Memory"));
  inherit_memory_ = new QCheckBox(memory_);
  inherit_memory_->setObjectName("inherit-instance-memory");
  // clicked reports the user's click and stays silent for setChecked(), so render() can set the
  // box without coming back here. The other check boxes and the export variant buttons rely on the
  // same difference.
  connect(inherit_memory_, &QCheckBox::clicked, this, [this](bool on) {
    if (!state_) return;
    state_->inherit_memory = on;
    state_->saved = false;
    render();
  });
  layout->addWidget(inherit_memory_);
  memory_input_ = make_input(nullptr, "instance-memory", "Instance maximum memory in GiB");
  memory_input_->setFixedWidth(96);
  bind(memory_input_, &InstanceEditorState::memory, true);
  auto* memory_row = new QWidget;
  auto* memory_layout = new QHBoxLayout(memory_row);
  memory_layout->setContentsMargins(0, 0, 0, 0);
  memory_input_->setParent(memory_row);
  memory_layout->addWidget(memory_input_);
  memory_layout->addWidget(new QLabel("GiB", memory_row));
  memory_layout->addStretch(1);
  memory_field_ =
      labelled_field(memory_, "Maximum", memory_row,
                     "Applies only to this instance. The launcher default is unchanged.");
  layout->addWidget(memory_field_);
  layout->addWidget(heading_label(memory_, "Java runtime"));
  inherit_java_ = new QCheckBox("Use launcher setting", memory_);
  inherit_java_->setObjectName("inherit-instance-java");
  connect(inherit_java_, &QCheckBox::clicked, this, [this](bool on) {
    if (!state_) return;
    state_->inherit_java = on;
    state_->saved = false;
    render();
  });
  layout->addWidget(inherit_java_);
  java_inherited_ = muted_text(memory_, QString(), "instance-java-inherited");
  layout->addWidget(java_inherited_);
  java_input_ = make_input(nullptr, "instance-java-path", "Instance Java executable");
  bind(java_input_, &InstanceEditorState::java_path, true);
  java_field_ = labelled_field(memory_, "Executable", java_input_,
                               "Leave empty to select a compatible Java runtime automatically.");
  layout->addWidget(java_field_);
  fields->addWidget(memory_);

  // Copy & export.
  copy_ = section(body, layout);
  layout->addWidget(heading_label(copy_, "Copy instance"));
  copy_name_ = make_input(nullptr, "copy-instance-name", "Copied instance name");
  limit_instance_name(*copy_name_);
  copy_group_ = make_input(nullptr, "copy-instance-group", "Copied instance group");
  bind(copy_name_, &InstanceEditorState::copy_name, false);
  bind(copy_group_, &InstanceEditorState::copy_group, false);
  layout->addWidget(labelled_field(copy_, "Name", copy_name_));
  layout->addWidget(labelled_field(copy_, "Group", copy_group_));
  auto* copy_row = new QHBoxLayout;
  copy_worlds_ = new QCheckBox("Include worlds", copy_);
  copy_worlds_->setObjectName("copy-worlds");
  connect(copy_worlds_, &QCheckBox::clicked, this, [this](bool on) {
    if (!state_) return;
    state_->include_worlds = on;
    render();
  });
  copy_button_ = make_button(copy_, "copy-instance", "Create copy", "copy");
  connect(copy_button_, &QPushButton::clicked, this, [this] { create_instance_copy(); });
  copy_row->addWidget(copy_worlds_);
  copy_row->addStretch(1);
  copy_row->addWidget(copy_button_);
  layout->addLayout(copy_row);
  copy_result_ = muted_text(copy_, QString(), "copy-result");
  copy_result_->hide();
  layout->addWidget(copy_result_);
  layout->addWidget(heading_label(copy_, "Export archive"));
  auto* variants =
      segmented_buttons(copy_, "export-variant",
                        {{"export-variant-full", "Full backup", &variant_full_},
                         {"export-variant-metadata", "Shareable metadata", &variant_metadata_}});
  // A button group is exclusive by default, so checking one variant unchecks the other. It is a
  // child of the segmented control and is destroyed with it.
  auto* group = new QButtonGroup(variants);
  group->addButton(variant_full_);
  group->addButton(variant_metadata_);
  connect(variant_full_, &QPushButton::clicked, this, [this] {
    if (!state_) return;
    state_->metadata_export = false;
    render();
  });
  connect(variant_metadata_, &QPushButton::clicked, this, [this] {
    if (!state_) return;
    state_->metadata_export = true;
    render();
  });
  layout->addWidget(variants);
  variant_text_ = muted_text(copy_, QString(), "export-variant-description");
  layout->addWidget(variant_text_);
  export_ = make_button(copy_, "export-instance", "Export .vantor…", "arrow-down-to-line");
  connect(export_, &QPushButton::clicked, this, [this] { choose_export_destination(); });
  layout->addWidget(export_, 0, Qt::AlignLeft);
  fields->addWidget(copy_);
  fields->addStretch(1);

  operation_ = new OperationPanel(view, editor_);
  column->addWidget(operation_);

  auto* footer = new QHBoxLayout;
  save_state_ = muted_text(editor_, QString(), "instance-save-state");
  save_state_->setWordWrap(false);
  cancel_ = make_button(editor_, "cancel-instance", "Cancel");
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_instance_editor(); });
  // This label and the one on Save stay empty here, because they depend on the instance's kind and
  // the open tab; render() sets them.
  apply_ = make_button(editor_, "apply-instance-runtime", QString());
  apply_->setDefault(true);
  connect(apply_, &QPushButton::clicked, this, [this] { apply_instance_runtime(); });
  save_ = make_button(editor_, "save-instance", QString());
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, [this] { save_instance_editor(); });
  footer->addWidget(save_state_, 1);
  footer->addWidget(cancel_);
  footer->addWidget(apply_);
  footer->addWidget(save_);
  column->addLayout(footer);
  // There is no state yet, so this first render hides the editor and shows the text for an empty
  // page.
  render();
}

// --- Loading ---------------------------------------------------------------------------------

void InstanceEditorPage::entered(const LauncherPage& page) {
  // A page tab of 1 to 3 names a section directly and wins over the one the view remembers: tab 2
  // becomes the section with value 1. With any other number the remembered section is used, or
  // Settings if there is none. The cast relies on the order of the enum.
  EditorSection section = view().editor_section.value_or(EditorSection::Settings);
  if (page.tab >= 1 && page.tab <= 3) section = static_cast<EditorSection>(page.tab - 1);
  open_instance_editor(page.instance, section);
}

void InstanceEditorPage::open_instance_editor(InstanceId id, EditorSection section) {
  load_instance_editor(id);
  // When the instance is not found, loading returns without touching state_, which may then be
  // empty or belong to another instance. In both cases no tab may be chosen for this id.
  if (!state_ || state_->instance != id) {
    render();
    return;
  }
  EditorTab tab = state_->tab;
  switch (section) {
    case EditorSection::Version:
      tab = EditorTab::Version;
      break;
    case EditorSection::Notes:
      tab = EditorTab::Notes;
      break;
    case EditorSection::Settings:
      // Settings covers three tabs. If one of them is already open, it stays open; coming from
      // Version or Notes leads to Details.
      if (tab != EditorTab::Details && tab != EditorTab::JavaAndMemory &&
          tab != EditorTab::CopyAndExport)
        tab = EditorTab::Details;
      break;
  }
  // choose_tab() clears the scroll position, the error and the saved mark, so it is called only
  // for a real change. Opening the section that is already showing keeps all three.
  if (tab != state_->tab) choose_tab(tab);
  view().editor_section = section_of(state_->tab);
  view().render();
  render();
}

void InstanceEditorPage::load_instance_editor(InstanceId id) {
  const ls::Instance* instance = session().find_instance(id);
  if (!instance) {
    view().notice = "This instance no longer exists.";
    return;
  }
  // Reopening the same instance keeps its state and with it any unsaved edits; only another
  // instance starts from fresh defaults. An open picker is closed first, since its answer would be
  // applied to whichever instance the state holds when it arrives.
  if (!state_ || state_->instance != id) {
    close_picker();
    state_ = editor_defaults(session().workspace(), *instance);
  }
  if (ls::GameService* service = session().game_service();
      service && instance->runtime.is_norvale())
    service->load_norvale_builds(session().waker(), false);
  refresh_selects();
  // Comes after the refresh of the selects because it does nothing until a version is selected.
  request_loader_builds();
}

// Moves to a tab and forgets what belonged to the one being left: its scroll position, error, copy
// report and saved mark. Text typed in the fields stays in the state, so switching tabs loses no
// edits.
void InstanceEditorPage::choose_tab(EditorTab tab) {
  if (!state_) return;
  state_->tab = tab;
  copy_report_.clear();
  state_->scroll = 0;
  state_->error.reset();
  state_->saved = false;
  view().editor_section = section_of(tab);
  // The frame's section buttons follow the tab.
  view().render();
  render();
}

// Asks for the builds of the chosen loader and version pair, and does nothing without a version or
// a game service. The list can arrive later; sync() then brings it into the selects through
// refresh_selects().
void InstanceEditorPage::request_loader_builds() {
  if (!state_ || !state_->versions.selected) return;
  if (ls::GameService* service = session().game_service())
    service->ensure_loader_versions(state_->loader, *state_->versions.selected, session().waker());
}

void InstanceEditorPage::refresh_selects() {
  if (!state_) return;
  const ls::Instance* instance = session().find_instance(state_->instance);
  ls::GameService* service = session().game_service();
  if (!instance || !service) return;
  refresh_editor_selects(*state_, *instance, *service);
}

// --- Session changes -------------------------------------------------------------------------

void InstanceEditorPage::sync(const SessionEvent&) {
  poll_export_picker();
  if (state_ && !session().find_instance(state_->instance)) {
    close_picker();
    state_.reset();
  }
  refresh_selects();
  render();
}

void InstanceEditorPage::poll_export_picker() {
  if (!picker_) return;
  // The outer optional says whether poll() delivered an answer, the inner one whether the user
  // chose a file. An empty inner value means the dialog was cancelled, which ends the export
  // without an error.
  std::optional<std::optional<std::string>> answer;
  switch (picker_->poll(answer)) {
    case OneShot<std::optional<std::string>>::State::Waiting:
      return;
    case OneShot<std::optional<std::string>>::State::Lost:
      close_picker();
      if (state_) state_->error = "The export picker closed unexpectedly. Try again.";
      return;
    case OneShot<std::optional<std::string>>::State::Ready:
      break;
  }
  // The picker must be closed before take_outcome() renders, since an existing picker_ counts as a
  // lock and would leave the controls disabled.
  close_picker();
  if (!state_ || !*answer) return;
  const InstanceId id = state_->instance;
  // Read now and not when the picker opened. The two agree because render() disables the variant
  // buttons while a picker is open, and loading another instance closes the picker.
  const bool shareable = state_->metadata_export;
  const fs::path destination = **answer;
  take_outcome(session().run([&](ls::LauncherState& state) {
    return ls::start_export_instance(state, id, destination, shareable);
  }),
               false);
}

// Drops the picker and the view's pending flag together, as choose_export_destination() sets them
// together. Without a picker it returns early and leaves the flag as it is.
void InstanceEditorPage::close_picker() {
  if (!picker_) return;
  picker_.reset();
  view().local_file_operation_pending = false;
}

void InstanceEditorPage::cancel_work() { close_picker(); }

// --- Actions ---------------------------------------------------------------------------------

void InstanceEditorPage::take_outcome(const Status& outcome, bool mark) {
  // The state can be gone by now: the removal dialog waits for the user, and sync() may reset the
  // state in the meantime.
  if (!state_) {
    render();
    return;
  }
  if (outcome)
    state_->error.reset();
  else
    state_->error = outcome.error().full_text();
  if (mark) state_->saved = outcome.has_value();
  render();
}

// Saves only what the open tab shows. Details renames the instance, Notes writes the notes, and
// the remaining path writes the Java and memory settings. Edits made in another tab stay unsaved
// in the state until that tab is saved.
void InstanceEditorPage::save_instance_editor() {
  if (!state_ || locked()) return;
  const InstanceId id = state_->instance;
  Session& session = this->session();
  switch (state_->tab) {
    case EditorTab::Details: {
      const std::string name = state_->name, group = state_->group;
      take_outcome(session.run([&](ls::LauncherState& state) {
        return ls::rename_instance(state, id, name, group);
      }),
                   true);
      return;
    }
    case EditorTab::Notes: {
      // The workflow takes settings and notes together, so the stored settings are passed along
      // unchanged. Taking them from the state would also save unfinished edits from the Java tab.
      // An instance with no stored settings gets the defaults.
      const auto& stored = session.workspace().instance_settings;
      const auto it = stored.find(id);
      ls::InstanceSettings settings = it == stored.end() ? ls::InstanceSettings{} : it->second;
      const std::string notes = state_->notes;
      take_outcome(session.run([&](ls::LauncherState& state) {
        return ls::update_instance_settings(state, id, settings, notes);
      }),
                   true);
      return;
    }
    default:
      break;
  }
  // Turning the typed fields into settings can fail. The error is then shown and no workflow
  // starts, so the stored settings stay as they were.
  Result<ls::InstanceSettings> settings = editor_settings(*state_);
  if (!settings) {
    state_->error = settings.error().full_text();
    state_->saved = false;
    render();
    return;
  }
  // The mirror image of the Notes case: the stored notes go along with the new settings, not the
  // text in the editor, which may hold unsaved edits.
  const auto& notes = session.workspace().instance_notes;
  const auto it = notes.find(id);
  const std::string stored_notes = it == notes.end() ? std::string() : it->second;
  take_outcome(session.run([&](ls::LauncherState& state) {
    return ls::update_instance_settings(state, id, *settings, stored_notes);
  }),
               true);
}

void InstanceEditorPage::apply_instance_runtime() {
  if (!state_ || locked()) return;
  const ls::Instance* instance = session().find_instance(state_->instance);
  if (!instance) return;
  const InstanceId id = state_->instance;
  if (instance->runtime.is_norvale()) {
    // The state holds only the version text, while the workflow needs the whole build, so it is
    // looked up in the service's list. It is copied because the pointer-free value must outlast
    // the loop. No service, no selection and a build that has left the list all end in the same
    // error.
    std::optional<game::norvale::Build> chosen;
    if (ls::GameService* service = session().game_service();
        service && state_->norvale_builds.selected)
      for (const auto& build : service->norvale_builds())
        if (build.version == *state_->norvale_builds.selected) chosen = build;
    if (!chosen) {
      state_->error = "Choose a Norvale build.";
      state_->saved = false;
      render();
      return;
    }
    take_outcome(session().run([&](ls::LauncherState& state) {
      return ls::start_norvale_build_change(state, id, *chosen);
    }),
                 true);
    return;
  }
  const ls::Loader loader = state_->loader;
  const std::string version = state_->versions.selected_text();
  // Vanilla has no loader build. The state may still hold one chosen for an earlier loader, so it
  // is left out here and not passed on.
  const std::string loader_version =
      loader == ls::Loader::Vanilla ? std::string() : state_->loader_builds.selected_text();
  take_outcome(session().run([&](ls::LauncherState& state) {
    return ls::change_instance_versions(state, id, loader, version, loader_version);
  }),
               true);
}

// Asks the service to load the lists again, even those it has. Norvale instances have one list of
// builds; the others have the version list and, once a version is selected, the builds for the
// current loader.
void InstanceEditorPage::refresh_instance_runtime() {
  if (!state_ || locked()) return;
  ls::GameService* service = session().game_service();
  const ls::Instance* instance = session().find_instance(state_->instance);
  if (!service || !instance) return;
  if (instance->runtime.is_norvale()) {
    service->load_norvale_builds(session().waker(), true);
  } else {
    service->load_version_list(session().waker());
    if (state_->versions.selected)
      service->load_loader_versions(state_->loader, *state_->versions.selected, session().waker());
  }
  // There is no render() here: the session's notice brings the loading state to the page.
  session().notify();
}

void InstanceEditorPage::create_instance_copy() {
  if (!state_ || locked()) return;
  const InstanceId id = state_->instance;
  const std::string name = state_->copy_name, group = state_->copy_group;
  const bool worlds = state_->include_worlds;
  const Status started = session().run([&](ls::LauncherState& state) {
    return ls::start_copy_instance(state, id, name, group, worlds);
  });
  copy_report_.clear();
  // The name is remembered only if the copy started, and before take_outcome() renders, because
  // render() uses it to notice the end of the operation and report the copy.
  if (started) copy_started_ = name;
  take_outcome(started, false);
}

void InstanceEditorPage::request_instance_removal(bool delete_files) {
  if (!state_ || locked()) return;
  const ls::Instance* instance = session().find_instance(state_->instance);
  if (!instance) return;
  const QString name = qs(instance->name);
  const QString title = delete_files ? "Delete instance?" : "Remove instance?";
  const QString message =
      delete_files
          ? QStringLiteral(
                "Delete “%1” and all its files, including worlds? This cannot be undone.")
                .arg(name)
          : QStringLiteral(
                "Remove “%1” from the launcher? Its game files will stay on this computer.")
                .arg(name);
  // The message holds the instance's name, which the box shows as written.
  QMessageBox* dialog = confirmation_box(this, title, message);
  dialog->setObjectName("instance-removal-dialog");
  QPushButton* confirm = dialog->addButton(
      delete_files ? "Delete instance and files" : "Remove instance", QMessageBox::AcceptRole);
  confirm->setObjectName("confirm-instance-removal");
  make_destructive(*confirm);
  // Removal takes a deliberate click, never a stray Enter.
  dialog->setDefaultButton(QMessageBox::Cancel);
  // The dialog is opened without blocking, so the answer comes after this method has returned and
  // perhaps after the page is gone. The weak pointer covers the page, and the id is captured by
  // value so that the removal concerns the instance named in the message, whatever the state holds
  // by then.
  QPointer<InstanceEditorPage> weak(this);
  const InstanceId id = state_->instance;
  connect(dialog, &QMessageBox::buttonClicked, dialog,
          [weak, confirm, id, delete_files](QAbstractButton* button) {
            // Cancel arrives through the same signal, so only the confirm button may go on to the
            // removal.
            if (button != confirm || !weak) return;
            weak->take_outcome(weak->session().run([&](ls::LauncherState& state) {
              return ls::start_remove_instance(state, id, delete_files);
            }),
                               false);
          });
  dialog->open();
}

void InstanceEditorPage::choose_export_destination() {
  if (!state_ || picker_) return;
  Session& session = this->session();
  if (session.instance_operation_running() || session.instance_being_created() ||
      session.content_operation_running() || session.job_active())
    return;
  const QString proposed = qs(proposed_export_name(session.find_instance(state_->instance)));
  // The slot must exist before the worker starts, as the worker answers into it. If starting
  // throws, close_picker() in the handler undoes both this and the pending flag, so the page does
  // not stay locked.
  picker_.emplace();
  view().local_file_operation_pending = true;
  state_->error.reset();
  try {
    // The worker gets a guarded pointer to the window, which may close while the dialog is being
    // opened. Its answer is collected by poll_export_picker() on a later sync().
    spawn_one_shot<std::optional<std::string>>(*picker_, nullptr, session.waker(),
                                               [parent = QPointer<QWidget>(window()), proposed] {
                                                 return run_export_picker(parent, proposed);
                                               });
  } catch (const std::exception& error) {
    close_picker();
    state_->error = std::string("Couldn't open the export picker: ") + error.what();
  }
  view().render();
  render();
}

void InstanceEditorPage::cancel_instance_editor() {
  if (locked()) return;
  close_picker();
  // Discards the edits. If the state were kept, load_instance_editor() would find the same
  // instance again on the next visit and bring the cancelled text back.
  state_.reset();
  view().close_instance_editor();
}

// --- Rendering -------------------------------------------------------------------------------

bool InstanceEditorPage::locked() const {
  const Session& session = this->session();
  return session.instance_operation_running() || session.instance_being_created() ||
         session.content_operation_running() || session.job_active() || picker_.has_value() ||
         session.read_only();
}

// Tells whether a list that the runtime choice depends on is still loading; Apply stays disabled
// until then. A Norvale instance depends on its build list alone. For the others the version list
// counts first, then the builds for the chosen pair, which Vanilla does not have. A pair the
// service has no entry for is not busy.
bool InstanceEditorPage::runtime_busy(const ls::Instance& instance) const {
  const ls::GameService* service = session().game_service();
  if (!service || !state_) return false;
  if (instance.runtime.is_norvale()) return service->norvale_builds_state().loading;
  if (service->version_list_state().loading) return true;
  if (state_->loader == ls::Loader::Vanilla || !state_->versions.selected) return false;
  const auto entry = service->loader_versions_state(state_->loader, *state_->versions.selected);
  return entry && entry->loading;
}

void InstanceEditorPage::render_version(const ls::Instance& instance, bool is_locked) {
  const ls::GameService* service = session().game_service();
  const bool norvale = instance.runtime.is_norvale();
  // This covers only the main list, while busy below also covers loader builds. When the versions
  // are loaded but the Fabric builds are not, the version select stays usable and only the build
  // select shows "Loading…".
  const bool catalog_loading = service && (norvale ? service->norvale_builds_state().loading
                                                   : service->version_list_state().loading);
  const bool busy = runtime_busy(instance);
  norvale_field_->setVisible(norvale);
  version_field_->setVisible(!norvale);
  loader_field_->setVisible(!norvale);
  loader_build_field_->setVisible(!norvale && state_->loader != ls::Loader::Vanilla);
  if (norvale)
    render_select(*norvale_select_, state_->norvale_builds, catalog_loading,
                  "Choose a Norvale build", is_locked);
  else {
    render_select(*version_select_, state_->versions, catalog_loading, "Choose a version",
                  is_locked);
    render_select(*loader_build_select_, state_->loader_builds, busy, "Choose a loader build",
                  is_locked);
  }
  loader_choice_->setCurrentIndex(static_cast<int>(state_->loader));
  loader_choice_->setEnabled(!is_locked);
  std::optional<std::string> catalog_error;
  if (service)
    catalog_error =
        norvale ? service->norvale_builds_state().error : service->version_list_state().error;
  show_optional_text(*catalog_error_, catalog_error);
  refresh_->setEnabled(!is_locked);
  refresh_->setIcon(launcher_icon(busy ? "loader" : "refresh-cw"));
}

void InstanceEditorPage::render() {
  // Changing widgets below can send signals whose handlers call render() again; such inner calls
  // end here. The guard puts the flag back on each way out, including the early return for a
  // missing instance.
  if (rendering_) return;
  const QScopedValueRollback guard(rendering_, true);

  Session& session = this->session();
  const ls::Instance* instance = state_ ? session.find_instance(state_->instance) : nullptr;
  if (!instance) {
    editor_->hide();
    empty_->show();
    // Tells a lost instance from no choice at all: either the state outlived its instance, or the
    // page was opened for an id the session does not know.
    const bool gone = state_ || (view().page().tag == PageTag::InstanceEditor &&
                                 !session.find_instance(view().page().instance));
    empty_->setText(gone ? "This instance no longer exists." : "Choose an instance to edit.");
    return;
  }
  empty_->hide();
  editor_->show();
  InstanceEditorState& state = *state_;
  const bool is_locked = locked();
  const bool norvale = instance->runtime.is_norvale();

  const bool settings_tab = state.tab == EditorTab::Details ||
                            state.tab == EditorTab::JavaAndMemory ||
                            state.tab == EditorTab::CopyAndExport;
  title_->setText(state.tab == EditorTab::Version ? "Version"
                  : state.tab == EditorTab::Notes ? "Notes"
                                                  : "Settings");
  tabs_->setVisible(settings_tab);
  if (settings_tab)
    tabs_->setCurrentIndex(state.tab == EditorTab::Details         ? 0
                           : state.tab == EditorTab::JavaAndMemory ? 1
                                                                   : 2);
  // An error that the view's banner already shows is not repeated inside the page.
  const bool own_error = state.error && !view().banner_shows(state.error);
  show_optional_text(*error_, own_error ? state.error : std::nullopt);

  content_->setCurrentWidget(state.tab == EditorTab::Notes ? static_cast<QWidget*>(notes_)
                                                           : scroll_);
  // setPlainText() resets the cursor and the undo history, so it runs only on a real difference.
  // While the user types, the handler has already copied the text into the state and the two are
  // equal.
  if (notes_->toPlainText() != qs(state.notes)) notes_->setPlainText(qs(state.notes));
  notes_->setReadOnly(is_locked);
  notes_->setEnabled(!is_locked);
  details_->setVisible(state.tab == EditorTab::Details);
  version_->setVisible(state.tab == EditorTab::Version);
  memory_->setVisible(state.tab == EditorTab::JavaAndMemory);
  copy_->setVisible(state.tab == EditorTab::CopyAndExport);
  if (scroll_->verticalScrollBar()->value() != state.scroll)
    scroll_->verticalScrollBar()->setValue(state.scroll);

  // Details.
  set_text(*name_, state.name);
  set_text(*group_, state.group);
  // The casts give the list a single element type, which a loop over a braced list needs.
  for (QWidget* control : {static_cast<QWidget*>(name_), static_cast<QWidget*>(group_),
                           static_cast<QWidget*>(remove_), static_cast<QWidget*>(delete_)})
    control->setEnabled(!is_locked);

  // Version.
  render_version(*instance, is_locked);

  // Java & memory.
  const ls::Workspace& workspace = session.workspace();
  inherit_memory_->setText(
      QStringLiteral("Use launcher setting · %1 GiB").arg(workspace.memory_gb));
  inherit_memory_->setChecked(state.inherit_memory);
  // The field is hidden while the launcher's value is inherited, but its text stays in the state
  // and returns when the box is cleared. The Java path below works the same way.
  memory_field_->setVisible(!state.inherit_memory);
  set_text(*memory_input_, state.memory);
  inherit_java_->setChecked(state.inherit_java);
  // Trimmed only to decide whether a path is set: a setting of two spaces counts as empty and
  // reads as automatic selection. A real path is shown as it is stored.
  const std::string_view launcher_java = trim_white_space(workspace.java_path);
  java_inherited_->setVisible(state.inherit_java);
  java_inherited_->setText(launcher_java.empty() ? QStringLiteral("Automatic Java selection")
                                                 : qs(workspace.java_path));
  java_field_->setVisible(!state.inherit_java);
  set_text(*java_input_, state.java_path);
  for (QWidget* control :
       {static_cast<QWidget*>(inherit_memory_), static_cast<QWidget*>(memory_input_),
        static_cast<QWidget*>(inherit_java_), static_cast<QWidget*>(java_input_)})
    control->setEnabled(!is_locked);

  // Copy & export.
  set_text(*copy_name_, state.copy_name);
  set_text(*copy_group_, state.copy_group);
  copy_worlds_->setChecked(state.include_worlds);
  // Going from full to metadata, unchecking the full button has no effect, because an exclusive
  // group keeps its checked button. Checking the other one on the next line makes the switch.
  variant_full_->setChecked(!state.metadata_export);
  variant_metadata_->setChecked(state.metadata_export);
  variant_text_->setText(
      !state.metadata_export
          ? "All game files and worlds. Import the .vantor archive to restore this instance."
      : norvale ? "Norvale content and settings, without worlds or screenshots."
                : "Configs, overrides and verified content downloads. Worlds stay private.");
  export_->setText(picker_ ? "Choosing destination…" : "Export .vantor…");
  for (QWidget* control :
       {static_cast<QWidget*>(copy_name_), static_cast<QWidget*>(copy_group_),
        static_cast<QWidget*>(copy_worlds_), static_cast<QWidget*>(copy_button_),
        static_cast<QWidget*>(variant_full_), static_cast<QWidget*>(variant_metadata_),
        static_cast<QWidget*>(export_)})
    control->setEnabled(!is_locked);

  // The panel is brought up to date before offers_cancel() is asked further down.
  operation_->sync();
  // Runs once, on the first render after the copy has stopped. Only a completed operation gives a
  // report; in either case the name is then cleared, so a later operation is not reported as this
  // copy.
  if (copy_started_ && !session.instance_operation_running()) {
    const auto& operation = session.state().operation_status;
    if (operation && operation->phase == ls::OperationPhase::Complete)
      copy_report_ =
          QStringLiteral("Created the copy \"%1\" in the library.").arg(qs(*copy_started_));
    copy_started_.reset();
  }

  copy_result_->setVisible(!copy_report_.isEmpty());
  copy_result_->setText(copy_report_);

  // Footer.
  QString save_state;
  // A write in progress goes before the saved mark. The mark says only that the workflow accepted
  // the change, so a save still pending reads "Waiting to save…" and not "Changes saved". Without
  // the mark the text is empty.
  if (session.save_in_flight())
    save_state = "Saving…";
  else if (state.saved)
    save_state = session.state().save_pending ? "Waiting to save…" : "Changes saved";
  save_state_->setText(save_state);
  cancel_->setEnabled(!is_locked);
  // While the operation panel offers to cancel the operation, a second Cancel beside Save
  // would read as the same action.
  cancel_->setVisible(!operation_->offers_cancel());
  apply_->setVisible(state.tab == EditorTab::Version);
  apply_->setText(norvale ? "Apply build" : "Apply version");
  // Apply also waits for the lists to load, so that a choice is not applied while its list is
  // being replaced.
  apply_->setEnabled(!is_locked && !runtime_busy(*instance));
  // Version has Apply in place of Save, and the copy and export tab has neither, since its actions
  // have their own buttons.
  save_->setVisible(state.tab == EditorTab::Details || state.tab == EditorTab::JavaAndMemory ||
                    state.tab == EditorTab::Notes);
  save_->setText(state.tab == EditorTab::Notes ? "Save notes" : "Save changes");
  save_->setEnabled(!is_locked);
}

}  // namespace vantor::ui
