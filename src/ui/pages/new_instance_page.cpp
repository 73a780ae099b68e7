/*
 * The form for a new Minecraft or Norvale instance. The player's choices live in source_, loader_
 * and the boxes; the version, loader and build lists come from the game service, which may be
 * absent. Handlers change a choice, request what it needs, then call refresh_version_selects() and
 * render(). That order matters: the refresh copies the service's lists into the boxes and their
 * caches, and render() reads those to decide what is shown and enabled. Creating reads the form
 * and passes it to the session.
 */
#include "ui/pages/new_instance_page.h"

#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

// The order is that of the loader box: a chosen index is looked up here, while render() turns the
// enum value straight into an index. Table, enum and box must therefore change together.
constexpr ls::Loader kLoaders[] = {ls::Loader::Vanilla, ls::Loader::Fabric, ls::Loader::Forge,
                                   ls::Loader::NeoForge};

// Puts a search box into its loading or idle state. It is called for every box on each render(),
// so it has to be harmless when nothing has changed.
void set_select_state(QComboBox& select, bool loading, const QString& idle_placeholder,
                      bool disabled) {
  select.lineEdit()->setPlaceholderText(loading ? QStringLiteral("Loading…") : idle_placeholder);
  select.setEnabled(!disabled);
  // The box remembers its last state in a property, so the loading icon is added or removed only
  // on a change; otherwise each render() would add another. A property never set reads as false,
  // so an idle first call adds nothing. actions() returns its own list, which deleting an action
  // does not alter during the loop.
  if (loading != select.property("loading").toBool()) {
    select.setProperty("loading", loading);
    select.lineEdit()->setClearButtonEnabled(false);
    if (loading)
      select.lineEdit()->addAction(launcher_icon("loader"), QLineEdit::TrailingPosition)
          ->setObjectName("select-loading");
    else
      for (QAction* action : select.lineEdit()->actions())
        if (action->objectName() == "select-loading") delete action;
  }
}

}  // namespace

NewInstancePage::NewInstancePage(Launcher& view) : PageWidget(view) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  header_ = page_header(view, "New instance", this);
  column->addWidget(header_);
  QScrollArea* scroll = plain_scroll(this, "creation-scroll");
  auto* body = new QWidget(scroll);
  body->setMaximumWidth(kReadingWidth);
  auto* form = new QVBoxLayout(body);
  form->setContentsMargins(0, 8, 0, 0);
  form->setSpacing(12);

  auto* sources = new QHBoxLayout;
  source_minecraft_ = make_button(body, "source-minecraft", "Minecraft", "box");
  source_norvale_ = make_button(body, "source-norvale", "Norvale", "orbit");
  browse_packs_ = make_button(body, "browse-packs", "Import modpack", "download");
  // A click toggles a checkable button by itself. render() then sets both from source_, so
  // clicking the source already chosen leaves it pressed.
  source_minecraft_->setCheckable(true);
  source_norvale_->setCheckable(true);
  connect(source_minecraft_, &QPushButton::clicked, this,
          [this] { set_source(InstanceSource::Minecraft); });
  connect(source_norvale_, &QPushButton::clicked, this,
          [this] { set_source(InstanceSource::Norvale); });
  connect(browse_packs_, &QPushButton::clicked, this,
          [this] { this->view().navigate_to_page(LauncherPage::of(PageTag::Modpacks)); });
  sources->addWidget(source_minecraft_);
  sources->addWidget(source_norvale_);
  sources->addWidget(browse_packs_);
  sources->addStretch(1);
  form->addLayout(sources);

  section_title_ = new QLabel(body);
  section_title_->setObjectName("creation-title");
  style_semibold(*section_title_);
  form->addWidget(section_title_);

  name_ = new QLineEdit(body);
  name_->setObjectName("instance-name");
  name_->setPlaceholderText("My Minecraft instance");
  name_->setAccessibleName("Instance name");
  name_->setToolTip("Instance name");
  limit_instance_name(*name_);
  form->addWidget(labelled_field(body, "Name", name_));

  build_select_ = make_search_select(body, "norvale-build");
  // The field around the box is kept as well, so that render() can hide the label together with
  // the box.
  build_field_ = labelled_field(body, "Norvale build", build_select_);
  form->addWidget(build_field_);
  version_select_ = make_search_select(body, "minecraft-version");
  version_field_ = labelled_field(body, "Minecraft version", version_select_);
  form->addWidget(version_field_);
  // The chosen item, not every keystroke of the search text, keys the loader versions.
  connect(version_select_, &QComboBox::currentIndexChanged, this, [this] {
    // Runs when the player picks a version; refills made by replace_select_items() block the
    // signal. The request goes out first, then the refresh shows whatever the service already
    // holds for the new version.
    request_loader_versions();
    refresh_version_selects();
    render();
  });

  loader_choice_ = make_loader_choice(nullptr, "loader");
  loader_field_ = labelled_field(body, "Mod loader", mod_loader_chooser(loader_choice_, nullptr));
  // activated is sent only for the user's choice, not for the setCurrentIndex() in render(), so
  // the two cannot set each other off.
  connect(loader_choice_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (index < 0 || index > 3) return;
    loader_ = kLoaders[index];
    request_loader_versions();
    refresh_version_selects();
    render();
  });
  form->addWidget(loader_field_);
  loader_version_select_ = make_search_select(body, "loader-version");
  loader_version_field_ = labelled_field(body, "Loader version", loader_version_select_);
  form->addWidget(loader_version_field_);
  loader_error_ = make_alert(body, "loader-error", true);
  catalog_error_ = make_alert(body, "catalog-error", true);
  form->addWidget(loader_error_);
  form->addWidget(catalog_error_);

  refresh_ = make_button(body, "refresh-versions", "Refresh versions", "refresh-cw");
  // Asks for the lists of the current source only. Unlike the automatic requests, it calls
  // load_loader_versions() instead of ensure_loader_versions(), and passes true for the builds
  // where set_source() passes false.
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (ls::GameService* service = session().game_service()) {
      if (source_ == InstanceSource::Minecraft) {
        service->load_version_list(session().waker());
        const QString version = version_select_->currentText();
        if (!version.isEmpty())
          service->load_loader_versions(loader_, to_std(version), session().waker());
      } else {
        service->load_norvale_builds(session().waker(), true);
      }
    }
    session().notify();
  });
  form->addWidget(refresh_, 0, Qt::AlignLeft);
  form->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = make_button(this, "cancel-create", "Cancel");
  create_ = make_button(this, "create-instance", "Create instance");
  create_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_new_instance(); });
  connect(create_, &QPushButton::clicked, this, [this] { create_instance_from_form(); });
  // Enter in the name field is the form's main action, as on the button.
  connect(name_, &QLineEdit::returnPressed, this, [this] {
    // Enter reaches this handler whatever the button's state, so the conditions render() puts on
    // the button have to be tested here.
    if (create_->isEnabled()) create_instance_from_form();
  });
  buttons->addWidget(cancel_);
  buttons->addWidget(create_);
  column->addLayout(buttons);
}

QWidget* NewInstancePage::focus_target() { return name_; }

// Requests the catalogues and loader versions for the choices as they stand, then shows what is
// already there; later arrivals come in through sync().
void NewInstancePage::entered(const LauncherPage&) {
  session().load_new_instance_catalogs(source_ == InstanceSource::Norvale);
  request_loader_versions();
  refresh_version_selects();
  render();
}

// Requests no catalogues, unlike entered(): it only takes over what the service holds by now. The
// refresh may still ask for loader versions if the version list changed.
void NewInstancePage::sync(const SessionEvent&) {
  refresh_version_selects();
  render();
}

void NewInstancePage::set_source(InstanceSource source) {
  source_ = source;
  // Builds are requested on turning to Norvale, since a page entered with Minecraft chosen has not
  // asked for them through this flag.
  if (source == InstanceSource::Norvale)
    if (ls::GameService* service = session().game_service())
      service->load_norvale_builds(session().waker(), false);
  refresh_version_selects();
  render();
}

// Loader versions belong to a pair of loader and game version. Vanilla has none, and without a
// version there is no pair to ask for.
void NewInstancePage::request_loader_versions() {
  if (loader_ == ls::Loader::Vanilla) return;
  const QString version = version_select_->currentText();
  if (version.isEmpty()) return;
  if (ls::GameService* service = session().game_service())
    service->ensure_loader_versions(loader_, to_std(version), session().waker());
}

// Refills a box only if its list differs from the cached one and returns whether it did. Unchanged
// lists leave the box alone, so text being typed into the search survives the frequent session
// events.
bool NewInstancePage::replace_select_items(QComboBox& select, std::vector<std::string>& cache,
                                           std::vector<std::string> items) {
  if (items == cache) return false;
  cache = std::move(items);
  // clear(), addItem() and setCurrentIndex() would otherwise send currentIndexChanged, and the
  // version box's handler would enter the refresh again halfway through this one.
  const QSignalBlocker block(select);
  const QString current = select.currentText();
  select.clear();
  for (const std::string& item : cache) select.addItem(qs(item));
  // Keeps the choice by its text, not its position: with "B" chosen, a new list of "C", "A", "B"
  // selects index 2. If the text is gone the first item is taken, and an empty list selects
  // nothing.
  const int kept = select.findText(current);
  select.setCurrentIndex(kept >= 0 ? kept : (cache.empty() ? -1 : 0));
  return true;
}

// The version box is filled first, because the loader list is looked up by the version it then
// shows. Without a service all boxes keep what they have.
void NewInstancePage::refresh_version_selects() {
  ls::GameService* service = session().game_service();
  if (!service) return;
  const QString before = version_select_->currentText();
  const bool versions_changed =
      replace_select_items(*version_select_, version_items_, service->game_version_ids());
  const std::string version = to_std(version_select_->currentText());
  // While the service has no answer for this loader and version, the list counts as empty, so
  // versions of the previous pair do not stay on offer.
  replace_select_items(*loader_version_select_, loader_items_,
                       service->loader_versions(loader_, version).value_or(std::vector<std::string>{}));
  std::vector<std::string> builds;
  for (const auto& build : service->norvale_builds()) builds.push_back(build.version);
  replace_select_items(*build_select_, build_items_, std::move(builds));
  // The refill blocked the version box's signal, so its handler did not run; a version that
  // changed this way needs its loader versions requested here.
  if (loader_ != ls::Loader::Vanilla && (versions_changed || before != version_select_->currentText()))
    request_loader_versions();
}

void NewInstancePage::cancel_new_instance() {
  // The form belongs to the creation under way until that ends.
  if (session().instance_being_created()) return;
  source_ = InstanceSource::Minecraft;
  loader_ = ls::Loader::Vanilla;
  name_->clear();
  // Back to the form's first look: the newest version and build, or nothing while a list is
  // empty.
  for (auto [select, items] : {std::pair{version_select_, &version_items_},
                               std::pair{build_select_, &build_items_}}) {
    // Without the block, resetting the version box would run its handler in the middle of the
    // reset.
    const QSignalBlocker block(select);
    select->setCurrentIndex(items->empty() ? -1 : 0);
    // Typed text is not an index change; the edit line is set as well.
    select->setEditText(items->empty() ? QString() : select->itemText(0));
  }
  // The old loader version goes with the old loader; the refresh below then fills the box for
  // Vanilla.
  loader_version_select_->setCurrentIndex(-1);
  loader_version_select_->clearEditText();
  refresh_version_selects();
  view().navigate_to_page(LauncherPage::library());
}

void NewInstancePage::create_instance_from_form() {
  // Creating is new work the user asked for: a close that was waiting for earlier work must
  // not fire when this creation ends.
  view().close_pending = false;
  const std::string name = to_std(name_->text());
  if (source_ == InstanceSource::Norvale) {
    const std::string chosen = to_std(build_select_->currentText());
    const game::norvale::Build* build = nullptr;
    // build points into this vector, so it must live until create_companion_instance() has
    // returned.
    std::vector<game::norvale::Build> builds;
    if (ls::GameService* service = session().game_service()) builds = service->norvale_builds();
    // The box can hold typed text, so the build is looked up by its exact version. A partial or
    // unknown text finds none and ends in the notice below; of several equal versions the last one
    // counts.
    for (const auto& candidate : builds)
      if (!chosen.empty() && candidate.version == chosen) build = &candidate;
    if (!build) {
      view().set_notice("Choose a Norvale build.");
      return;
    }
    view().replace_notice(session().create_companion_instance(*build, name));
    return;
  }
  // Unlike the build, these versions are not looked up here: the texts of the boxes go to the
  // session as they stand.
  view().replace_notice(
      session().create_java_instance(name, loader_, to_std(version_select_->currentText()),
                                     to_std(loader_version_select_->currentText())));
}

// Sets every widget from the session, the service and the form's choices. It changes no choice and
// requests nothing, so it can run after any event.
void NewInstancePage::render() {
  sync_page_header(view(), *header_);
  Session& session = this->session();
  const bool creating = session.instance_being_created();
  const bool minecraft = source_ == InstanceSource::Minecraft;
  ls::GameService* service = session.game_service();
  const ls::GameService::CatalogState versions =
      service ? service->version_list_state() : ls::GameService::CatalogState{};
  const ls::GameService::CatalogState builds =
      service ? service->norvale_builds_state() : ls::GameService::CatalogState{};
  // An empty optional, for no service or no entry for this pair, is treated below as neither
  // loading nor failed.
  const std::optional<ls::GameService::CatalogState> loader_entry =
      service ? service->loader_versions_state(loader_, to_std(version_select_->currentText()))
              : std::nullopt;
  const bool loader_loading = loader_entry && loader_entry->loading;
  const bool lists_load = minecraft ? versions.loading : builds.loading;

  source_minecraft_->setChecked(minecraft);
  source_norvale_->setChecked(!minecraft);
  for (QPushButton* button : {source_minecraft_, source_norvale_, browse_packs_})
    button->setEnabled(!creating);
  section_title_->setText(minecraft ? "Minecraft instance" : "Norvale instance");
  name_->setEnabled(!creating);

  build_field_->setVisible(!minecraft);
  set_select_state(*build_select_, builds.loading, "Choose a build", builds.loading || creating);
  version_field_->setVisible(minecraft);
  set_select_state(*version_select_, versions.loading, "Choose a version",
                   versions.loading || creating);
  loader_field_->setVisible(minecraft);
  loader_choice_->setCurrentIndex(static_cast<int>(loader_));
  loader_choice_->setEnabled(!creating);
  loader_version_field_->setVisible(minecraft && loader_ != ls::Loader::Vanilla);
  set_select_state(*loader_version_select_, loader_loading, "Choose a loader version",
                   loader_loading || creating);
  // An error is held back while the list loads again, so that an old failure does not stand beside
  // a running retry.
  show_optional_text(*loader_error_, minecraft && loader_ != ls::Loader::Vanilla && loader_entry &&
                                             !loader_entry->loading
                                         ? loader_entry->error
                                         : std::nullopt);
  show_optional_text(*catalog_error_, minecraft ? versions.error : builds.error);

  refresh_->setEnabled(!creating);
  // Only the lists of the chosen source turn the icon: loading builds do not show while Minecraft
  // is selected.
  const bool refresh_loading = lists_load || (minecraft && loader_loading);
  refresh_->setIcon(launcher_icon(refresh_loading ? "loader" : "refresh-cw"));
  cancel_->setEnabled(!creating);
  create_->setText(creating ? "Creating…" : "Create instance");
  create_->setIcon(creating ? launcher_icon("loader") : QIcon());
  // Without a version or build to choose, creating cannot work: the button says so.
  const bool nothing_to_choose = minecraft ? version_items_.empty() : build_items_.empty();
  create_->setEnabled(!creating && !session.read_only() && !nothing_to_choose);
  // The tooltip explains only a missing list. It is cleared while creating, when the button's own
  // text already tells why it is disabled.
  text_tooltip(*create_, !nothing_to_choose || creating ? QString()
                         : minecraft ? QStringLiteral("No Minecraft versions to choose from yet")
                                     : QStringLiteral("No Norvale builds to choose from yet"));
}

}  // namespace vantor::ui
