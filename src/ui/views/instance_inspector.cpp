/*
 * Shows one instance's facts and action buttons, and opens its game folder on a worker. The
 * constructor lays the widgets out once; sync() then refills them from the session and stores the
 * id that the button handlers read when clicked. Opening the folder and reading the modpack's
 * update link are slow, so both run off the UI thread into one-shots that take_results() polls.
 * Call take_results() before sync() in a pass, since sync() turns the stored link answer into the
 * state of the update button and its note.
 */
#include "ui/views/instance_inspector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "launcher_state/workflows/instance_folders.h"
#include "launcher_state/workflows/modpack_operations.h"
#include "ui/model/file_manager.h"
#include "ui/modpacks/modpacks_page.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

constexpr int kIconPx = 32;
constexpr const char* kFolderBusy = "Wait for instance file operations to finish.";
}  // namespace

// Ends in one of three ways: a busy notice, a silent return when there is nothing to open, or a
// worker whose answer lands in `pending`. The caller owns `pending` and has to keep polling it, or
// a failure is never shown.
void open_instance_game_folder(Launcher& view, OneShot<std::optional<std::string>>& pending) {
  Session& session = view.session();
  // session.job_active() is not asked here, so a running job alone does not block the folder.
  if (session.instance_operation_running() || session.instance_being_created() ||
      view.content_operation_running) {
    view.set_busy_notice(kFolderBusy);
    return;
  }
  const auto selected = session.workspace().selected;
  if (!selected || !session.find_instance(*selected) || !session.game_service()) return;
  // The directory and the id are copied into the closure, so the worker does not depend on the
  // selection, which may change while it runs.
  spawn_one_shot<std::optional<std::string>>(
      pending, nullptr, session.waker(),
      [dir = session.game_service()->data_dir(), id = *selected]() -> std::optional<std::string> {
        // The file manager's own errors do not say which folder they are about.
        const std::filesystem::path folder = instance_folder_to_open(dir, id);
        auto opened = add_formatted_error_context(ls::open_in_file_manager(folder),
                                                  "Cannot open the game folder {}", folder);
        // The answer carries only bad news: a text is the failure to show, nullopt means the
        // folder was opened.
        if (!opened) return opened.error().full_text();
        return std::nullopt;
      });
}

InstanceInspector::InstanceInspector(Launcher& view, QWidget* parent)
    : QWidget(parent), view_(view) {
  setObjectName("instance-inspector");
  setAccessibleName("Selected instance actions");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  // A plain QWidget subclass does not paint a style sheet background by itself; without this
  // attribute the colour and border below would not appear.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      "#instance-inspector { background: #1f2328; border: 1px solid #2f343b;"
      " border-radius: 8px; }");
  icon_ = new QLabel(this);
  name_ = new QLabel(this);
  name_->setObjectName("instance-inspector-name");
  // Instance names are free text. Left to guess the format, a QLabel would render a name such as
  // <b>x</b> as markup instead of showing it as typed.
  name_->setTextFormat(Qt::PlainText);
  name_->setWordWrap(true);
  style_semibold(*name_, 16);
  version_ = new QLabel(this);
  version_->setObjectName("instance-inspector-version");
  version_->setTextFormat(Qt::PlainText);
  loader_ = new QLabel(this);
  loader_->setObjectName("instance-inspector-loader");
  loader_->setTextFormat(Qt::PlainText);
  install_state_ = new QLabel(this);
  install_state_->setObjectName("instance-install-state");
  // A bare group name reads like one more version or loader line; the row names it.
  group_row_ = new QWidget(this);
  group_row_->setObjectName("instance-inspector-group-row");
  auto* group_line = new QHBoxLayout(group_row_);
  group_line->setContentsMargins(0, 0, 0, 0);
  group_line->setSpacing(6);
  auto* group_label = new QLabel("Group", group_row_);
  group_label->setObjectName("instance-inspector-group-label");
  group_ = new QLabel(group_row_);
  group_->setObjectName("instance-inspector-group");
  group_->setTextFormat(Qt::PlainText);
  group_->setWordWrap(true);
  group_line->addWidget(group_label);
  group_line->addWidget(group_, 1);
  for (QLabel* label : {version_, loader_, install_state_, group_label})
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  column->addWidget(icon_);
  column->addWidget(name_);
  // Version and loader share a line where it holds both, so Play stays in view in a short
  // panel at a large scale; a narrow line takes the loader to the next one.
  auto* version_line = new FlowLayout(nullptr, 8);
  version_line->addWidget(version_);
  version_line->addWidget(loader_);
  column->addLayout(version_line);
  column->addWidget(install_state_);
  column->addWidget(group_row_);
  column->addSpacing(6);

  play_ = make_button(this, "play", "Play", "play");
  play_->setStyleSheet(
      "QPushButton { background: #3b6fd8; color: white; border-radius: 6px;"
      " padding: 6px; font-weight: 600; } QPushButton:disabled {"
      " background: #2a3140; color: #7d8590; }");
  manage_ = make_button(this, "manage-instance", "Edit instance", "settings");
  update_modpack_ = make_button(this, "update-modpack", "Update modpack…", "refresh-cw");
  content_ = make_button(this, "instance-content", "Manage content", "package");
  console_ = make_button(this, "console", "Console", "terminal");
  text_tooltip(*console_, "Open console");
  folder_ = make_button(this, "folder", "Open game folder", "folder");
  install_ = make_button(this, "install", "Install / verify", "refresh-cw");
  for (QPushButton* button :
       {play_, manage_, update_modpack_, content_, console_, folder_, install_})
    column->addWidget(button);
  sign_in_note_ = new QLabel("Sign in to play. Installing is available now.", this);
  sign_in_note_->setObjectName("inspector-sign-in-note");
  sign_in_note_->setWordWrap(true);
  sign_in_note_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  column->addWidget(sign_in_note_);
  update_note_ = new QLabel(this);
  update_note_->setObjectName("update-modpack-note");
  update_note_->setWordWrap(true);
  update_note_->setTextFormat(Qt::PlainText);
  update_note_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  update_note_->hide();
  // The buttons are already in the column by now, so the note goes in by index to sit directly
  // under the button whose refusal it explains.
  column->insertWidget(column->indexOf(update_modpack_) + 1, update_note_);
  column->addStretch(1);

  // The handlers read id_ at click time, so they act on the instance of the last sync(). Play and
  // Install / verify make the same request and differ only in the flag: true for Play, false for
  // Install / verify.
  connect(play_, &QPushButton::clicked, this, [this] { view_.request_instance_play(id_, true); });
  connect(install_, &QPushButton::clicked, this,
          [this] { view_.request_instance_play(id_, false); });
  connect(manage_, &QPushButton::clicked, this, [this] { load_instance_editor(view_, id_); });
  // Never the import search: that would install a second copy while the player believes this
  // one was updated.
  connect(update_modpack_, &QPushButton::clicked, this,
          [this] { modpacks::review_modpack_update(view_, id_); });
  connect(content_, &QPushButton::clicked, this, [this] { open_instance_content(view_, id_); });
  connect(console_, &QPushButton::clicked, this,
          [this] { view_.navigate_to_page(LauncherPage::console(id_)); });
  connect(folder_, &QPushButton::clicked, this, [this] {
    // A new click replaces any earlier one-shot, so after two quick clicks only the second answer
    // is read.
    folder_opener_.emplace();
    open_instance_game_folder(view_, *folder_opener_);
  });
}

// Starts a fresh reading for this instance. Replacing the whole record clears the old refusal and
// drops the old one-shot, so a late answer about the previous instance cannot be applied to this
// one.
void InstanceInspector::check_update_link(InstanceId instance) {
  link_ = LinkCheck{instance, OneShot<std::optional<std::string>>{}, std::nullopt, false};
  ls::GameService* service = view_.session().game_service();
  // Without a game service there is no data directory to read. `known` stays false, which keeps
  // the update button disabled without a note.
  if (!service) {
    link_.pending.reset();
    return;
  }
  spawn_one_shot<std::optional<std::string>>(
      *link_.pending, nullptr, view_.session().waker(),
      [ops = view_.session().state().modpacks, dir = service->data_dir(),
       instance]() -> std::optional<std::string> {
        if (!ops) return std::nullopt;
        // The link itself is thrown away; the button only needs to know whether it can be read,
        // and the error text becomes the note when it cannot.
        auto link = ops->read_update_link(dir, instance);
        if (!link) return link.error().full_text();
        return std::nullopt;
      });
}

// Polls both one-shots without blocking; an answer that is not there yet is left for the next
// call.
void InstanceInspector::take_results() {
  if (link_.pending) {
    // Two layers: the outer optional is filled when the poll delivers, the inner one is the
    // refusal, empty when an update can work.
    std::optional<std::optional<std::string>> answer;
    switch (link_.pending->poll(answer)) {
      case OneShot<std::optional<std::string>>::State::Waiting:
        break;
      case OneShot<std::optional<std::string>>::State::Ready:
        link_.refusal = std::move(*answer);
        link_.known = true;
        link_.pending.reset();
        break;
      // No answer will come any more, so this counts as a refusal: the button stays disabled and
      // the note says why, instead of waiting forever.
      case OneShot<std::optional<std::string>>::State::Lost:
        link_.refusal = "The modpack's install record could not be read.";
        link_.known = true;
        link_.pending.reset();
        break;
    }
  }
  std::optional<std::string> failure;
  if (!folder_opener_ || !take_folder_answer(*folder_opener_, failure)) return;
  // A failure that comes after the player left the library belongs to no page in view.
  if (failure && view_.page().tag == PageTag::Library) view_.set_notice(std::move(failure));
  // Dropped even when no notice was shown, so an outcome is taken once and cannot surface on a
  // later visit.
  folder_opener_.reset();
}

// Safe to repeat on each pass: the costly parts, the icon and the link reading, run again only
// when their inputs change. If the instance is gone, the panel keeps its previous content and id_.
void InstanceInspector::sync(InstanceId selected) {
  Session& session = view_.session();
  const ls::Instance* found = session.find_instance(selected);
  if (!found) return;
  const ls::Instance instance = *found;
  id_ = instance.id;
  const ls::Workspace& workspace = session.workspace();

  const bool busy = session.job_active() || session.instance_operation_running() ||
                    session.instance_being_created() || session.content_operation_running();
  const bool read_only = session.read_only();
  // An account task in progress counts as signed out. This drives only the sign-in note; Play is
  // not disabled by it.
  const bool signed_out = !session.signed_in() || session.account_task_running();
  // The same three conditions that open_instance_game_folder() tests, so the button is disabled
  // whenever a click would only bring the busy notice.
  const bool folder_busy = session.instance_operation_running() ||
                           session.instance_being_created() || view_.content_operation_running;

  const std::string_view icon = instance_loader_icon(instance);
  // The loader icon keeps its size beside the scaled text.
  const int icon_px = static_cast<int>(std::lround(kIconPx * workspace.preferences.ui_scale));
  if (icon_name_ != icon || icon_px_ != icon_px) {
    icon_name_ = icon;
    icon_px_ = icon_px;
    icon_->setPixmap(launcher_icon(icon).pixmap(icon_px, icon_px));
  }
  name_->setText(qs(instance.name));
  text_tooltip(*name_, qs(instance.name));
  const QString version = instance.runtime.is_norvale()
                              ? QStringLiteral("Build %1").arg(qs(instance_version_text(instance)))
                              : QStringLiteral("Minecraft %1").arg(qs(instance.version));
  version_->setText(version);
  text_tooltip(*version_, version);
  loader_->setText(qs(instance_loader_label(instance)));
  // Unset means not known yet, either because there is no game service or because the check has no
  // result so far; it must not be shown as "Not installed".
  std::optional<bool> ready;
  if (ls::GameService* service = session.game_service())
    if (auto info = service->request_readiness_check(instance, session.waker()))
      ready = info->ready;
  install_state_->setText(!ready ? "Checking files…" : *ready ? "Installed" : "Not installed");
  const auto group = workspace.instance_groups.find(instance.id);
  group_row_->setVisible(group != workspace.instance_groups.end());
  if (group != workspace.instance_groups.end()) {
    group_->setText(qs(group->second));
    text_tooltip(*group_, qs(group->second));
  }

  const auto provider = workspace.instance_providers.find(instance.id);
  // An instance without a provider entry counts as local, and so gets no update button.
  const bool linked = provider != workspace.instance_providers.end() &&
                      provider->second != ls::InstanceProvider::Local;
  play_->setEnabled(!busy && !read_only);
  const bool offers_update = instance.runtime.is_java() && linked;
  // An update replaces what a release installed, so it needs the receipt to name that release.
  // A receipt is written before its instance appears and an update keeps its release link, so
  // one reading per instance shown is enough.
  if (offers_update && link_.instance != instance.id) check_update_link(instance.id);
  // From here link_ describes this instance whenever offers_update holds. While the reading runs,
  // the button is visible but disabled and has no note; a refusal keeps it disabled and adds the
  // note; only a known answer without refusal enables it.
  const bool unlinked = link_.known && link_.refusal;
  update_modpack_->setVisible(offers_update);
  update_modpack_->setEnabled(!busy && !read_only && link_.known && !link_.refusal);
  update_note_->setVisible(offers_update && unlinked);
  if (unlinked) update_note_->setText(qs(*link_.refusal));
  folder_->setEnabled(!folder_busy);
  install_->setEnabled(!busy && !read_only);
  sign_in_note_->setVisible(signed_out);
}

}  // namespace vantor::ui
