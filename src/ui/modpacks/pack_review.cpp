/*
 * Shows a prepared pack before it becomes a new instance or an update of one, and starts that
 * work. The Session holds the pack; adopt takes a shared hold on it in the page state and fills
 * the name, group and optional selection, so a new pack appears in render only after adopt. A
 * ticked box goes through toggle_optional_file into the selection set and back to render, which
 * recounts the totals. The table and warnings are refilled only for a different pack. Finally
 * install passes the fields and the selection to the launcher's import or update.
 */
#include "ui/modpacks/pack_review.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ascii.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/update/update_paths.h"
#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/model/byte_size.h"
#include "ui/modpacks/page_widgets.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
using content::clear_layout;
using content::muted_label;
using content::plain_label;

namespace {

// Null when the pack has no snapshot or its snapshot has no archive profile. The pointer leads
// into the pack's own data, so use it only while the pack is held.
const game::modpack::ArchiveProfile* archive_profile(const game::modpack::PreparedPack& pack) {
  if (!pack.snapshot || !pack.snapshot->archive_profile) return nullptr;
  return &*pack.snapshot->archive_profile;
}

}  // namespace

// Builds the widgets of both modes once; render later hides what the current mode or pack does not
// need.
PackReview::PackReview(PackPageHost& host, QWidget* parent) : QWidget(parent), page_(host) {
  QWidget* page = this;
  QVBoxLayout* column = step_column(page);
  review_empty_ = plain_label(page, "pack-review-empty");
  review_empty_->setText("Choose an archive or pack version to review.");
  column->addWidget(review_empty_);

  review_scroll_ = plain_scroll(page, "pack-review-scroll");
  auto* body = new QWidget(review_scroll_);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 0, 8, 0);
  inner->setSpacing(8);
  review_title_ = bold_label(body, "pack-review-title", 16);
  review_game_ = muted_label(body, "pack-review-game");
  review_summary_ = muted_label(body, "pack-review-summary");
  inner->addWidget(review_title_);
  inner->addWidget(review_game_);
  inner->addWidget(review_summary_);

  changelog_box_ = new QWidget(body);
  changelog_box_->setObjectName("pack-update-changelog");
  auto* changelog_column = new QVBoxLayout(changelog_box_);
  changelog_column->setContentsMargins(0, 0, 0, 0);
  changelog_column->addWidget(new QLabel("Changelog", changelog_box_));
  changelog_ = new content::ReadmeView(changelog_box_);
  changelog_->setObjectName("update-release-changelog");
  changelog_->setReadOnly(true);
  // Keeps the view from loading a clicked link in place of the changelog; the click goes to the
  // Session instead.
  changelog_->setOpenLinks(false);
  changelog_->setMaximumHeight(160);
  connect(changelog_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { view().session().open_address(to_std(url.toString())); });
  changelog_column->addWidget(changelog_);
  inner->addWidget(changelog_box_);
  changes_ = plain_label(body, "pack-update-changes");
  inner->addWidget(changes_);
  removed_ = muted_label(body, "pack-update-removed");
  // Lets the user select the listed paths and copy them.
  removed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  inner->addWidget(removed_);

  name_fields_ = new QWidget(body);
  auto* fields = new QHBoxLayout(name_fields_);
  fields->setContentsMargins(0, 0, 0, 0);
  auto* name_column = new QVBoxLayout;
  name_column->addWidget(new QLabel("Instance name", body));
  name_ = new QLineEdit(body);
  name_->setObjectName("pack-instance-name");
  name_->setAccessibleName("Imported instance name");
  limit_instance_name(*name_);
  name_column->addWidget(name_);
  auto* group_column = new QVBoxLayout;
  group_column->addWidget(new QLabel("Group", body));
  group_ = new QLineEdit(body);
  group_->setObjectName("pack-instance-group");
  group_->setAccessibleName("Imported instance group");
  group_column->addWidget(group_);
  fields->addLayout(name_column, 1);
  fields->addLayout(group_column);
  inner->addWidget(name_fields_);

  warnings_box_ = new QWidget(body);
  warnings_box_->setObjectName("pack-review-warnings");
  style_error_alert(*warnings_box_);
  warnings_ = new QVBoxLayout(warnings_box_);
  inner->addWidget(warnings_box_);
  ftb_notice_ = muted_label(body, "pack-review-ftb");
  ftb_notice_->setText(
      "FTB manages this pack\u2019s content; Modrinth downloads are unavailable in this "
      "instance.");
  inner->addWidget(ftb_notice_);

  auto* titles = new QHBoxLayout;
  files_header_ = column_title(body, "Files", 0);
  files_header_->setObjectName("pack-review-files-header");
  titles->addWidget(files_header_, 1);
  // These widths match the table's second and third sections below, whose own header is hidden.
  // Change each pair together.
  titles->addWidget(column_title(body, "Type", 64));
  titles->addWidget(column_title(body, "Size", 84, true));
  inner->addLayout(titles);

  files_ = new QTableWidget(body);
  files_->setObjectName("review-pack-files");
  files_->setColumnCount(3);
  files_->horizontalHeader()->hide();
  files_->verticalHeader()->hide();
  files_->verticalHeader()->setDefaultSectionSize(24);
  files_->setShowGrid(false);
  files_->setSelectionMode(QAbstractItemView::NoSelection);
  files_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  files_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  files_->horizontalHeader()->resizeSection(1, scaled_font_px(64));
  files_->horizontalHeader()->resizeSection(2, scaled_font_px(84));
  // Cutting long paths in the middle keeps both the leading folder and the file name readable.
  files_->setTextElideMode(Qt::ElideMiddle);
  files_->setMinimumHeight(220);
  connect(files_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // itemChanged reports changes of many kinds in each column; only the checkable items of the
    // first column, the optional files, can change the selection.
    if (item->column() != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    // The path and tick are copied out now because the item may have been replaced by the time the
    // queued call runs.
    const std::string path = to_std(item->data(Qt::UserRole).toString());
    const bool include = item->checkState() == Qt::Checked;
    // The toggle re-renders the table; leave the model's signal first.
    QMetaObject::invokeMethod(
        this, [this, path, include] { toggle_optional_file(path, include); }, Qt::QueuedConnection);
  });
  inner->addWidget(files_, 1);
  review_scroll_->setWidget(body);
  column->addWidget(review_scroll_, 1);

  auto* footer = new QHBoxLayout;
  files_total_ = muted_label(page, "pack-review-total");
  install_ = make_button(page, "install-reviewed-pack", "Create instance", "download");
  connect(install_, &QPushButton::clicked, this, [this] { install(); });
  footer->addWidget(files_total_, 1);
  footer->addWidget(install_);
  column->addLayout(footer);
}

// Forgetting the built pack makes the next render refill the table and warnings, even if the same
// pack is shown again.
void PackReview::reset() {
  review_built_ = nullptr;
  name_->clear();
  group_->clear();
}

void PackReview::toggle_optional_file(const std::string& path, bool include) {
  // The call arrives queued from the table, so the pack may have gone or the lock may have closed
  // since the click.
  if (!state().review || page_.install_locked()) return;
  if (include)
    state().optional_selection.insert(path);
  else
    state().optional_selection.erase(path);
  page_.render();
}

void PackReview::install() {
  if (page_.install_locked()) return;
  // The page's values are copied first: inside the lambda, `state` is the launcher state and hides
  // the page's accessor of that name.
  const std::string name = to_std(name_->text());
  const std::string group = to_std(group_->text());
  const std::set<std::string> chosen = state().optional_selection;
  const std::optional<InstanceId> updated = state().update_instance;
  const Status outcome = view().session().run([&](ls::LauncherState& state) {
    // An update keeps to its instance and ignores the name and group, whose fields are hidden in
    // that mode.
    if (updated) return ls::start_modpack_update(state, *updated, chosen);
    return ls::start_import_instance(state, name, group, chosen);
  });
  // Success here means that the work has started, not that it has finished.
  page_.set_outcome(outcome);
  page_.refresh();
}

void PackReview::adopt() {
  Session& session = view().session();
  const ls::SharedPreparedPack& held = session.state().packs.prepared_pack;
  // Pointers are compared, not contents. While the Session holds the same pack, repeated calls
  // change nothing, so a typed name and the ticked files survive them.
  if (held && held != state().review) {
    state().review = held;
    const auto* profile = archive_profile(*held);
    // The name and group saved in an archive's profile win; without a profile the pack's own name
    // is used and the group is empty.
    name_->setText(qs(profile ? profile->profile.name : held->name));
    group_->setText(qs(profile ? profile->profile.group : std::string()));
    // Ticks from an earlier pack must not carry over. If a.jar and b.jar are optional and only
    // a.jar is installed, an update starts with just a.jar picked; a new import starts with none.
    state().optional_selection.clear();
    // An update keeps the optional files the instance already has.
    if (const ls::PackUpdateLink* link = page_.update_link(); link && link->installed_paths)
      for (const auto& file : held->files)
        if (file.optional && link->installed_paths->contains(file.path))
          state().optional_selection.insert(file.path);
    state().notice.reset();
    state().step = PackStep::Review;
  } else if (!held && state().review && !session.instance_operation_running()) {
    // The Session has dropped the pack and nothing is running, so the page lets go of it too.
    // During an operation it is kept, and the step goes on showing it. The step moves only if the
    // user is still on the review.
    state().review.reset();
    if (state().step == PackStep::Review)
      state().step = update_mode() ? PackStep::Detail : PackStep::Results;
  } else if (!held && !state().review && state().step == PackStep::Review &&
             !session.instance_operation_running()) {
    // The review step was open without a pack; with no operation running it gives way to the step
    // before it.
    state().step = update_mode() ? PackStep::Detail : PackStep::Results;
  }
}

void PackReview::render() {
  const bool locked = page_.install_locked();
  // Without a pack only the hint line shows, and the early return below protects the code that
  // reads the pack.
  review_empty_->setVisible(!state().review);
  review_scroll_->setVisible(state().review != nullptr);
  install_->setVisible(state().review != nullptr);
  files_total_->setVisible(state().review != nullptr);
  if (!state().review) return;
  const game::modpack::PreparedPack& pack = *state().review;
  const auto* profile = archive_profile(pack);
  const bool updating = update_mode();
  review_title_->setText(
      qs(updating ? fmt::format("{} \u00b7 {}", pack.name, pack.version_id) : pack.name));
  name_fields_->setVisible(!updating);
  // The group's text follows the interface scale, so its field does.
  group_->setFixedWidth(scaled_font_px(180));
  changelog_box_->setVisible(updating && !blank(pack.changelog));
  const ls::PackUpdateLink* link = page_.update_link();
  // The change counts need the instance's installed paths, so they stay hidden until the release
  // check supplies them.
  changes_->setVisible(updating && link && link->installed_paths);
  removed_->setVisible(false);
  if (updating && link && link->installed_paths) {
    // This is a copy because the fallback below may add entries, and the shared pack must stay
    // unchanged.
    std::map<std::string, game::modpack::InstalledPackFile> installed = pack.installed;
    // Without the installed files read, every receipt path stands as an unchanged copy.
    if (installed.empty())
      for (const std::string& path : *link->installed_paths) installed[path];
    const PackChanges changes = pack_update_changes(pack, installed);
    changes_->setText(qs(fmt::format("{} replaced \u00b7 {} added \u00b7 {} removed",
                                     changes.replaced, changes.added, changes.removed.size())));
    // With 23 removed paths the label lists 20 and ends with "… and 3 more"; with exactly 20 there
    // is no closing line.
    std::string listed = "Removed by this update:";
    for (size_t i = 0; i < changes.removed.size() && i < kListedRemovedPaths; ++i)
      listed += "\n" + changes.removed[i];
    if (changes.removed.size() > kListedRemovedPaths)
      listed += fmt::format("\n\u2026 and {} more", changes.removed.size() - kListedRemovedPaths);
    removed_->setText(qs(listed));
    removed_->setVisible(!changes.removed.empty());
  }
  // A profile with a companion build shows that build's version in place of the Minecraft and
  // loader versions.
  if (profile && profile->companion_build)
    review_game_->setText(qs(fmt::format("Norvale {}", profile->companion_build->version)));
  else
    review_game_->setText(qs(fmt::format("Minecraft {} \u00b7 {} {}", pack.minecraft,
                                         loader_name(pack.loader), pack.loader_version)));
  review_summary_->setText(qs(pack.summary));
  review_summary_->setVisible(!pack.summary.empty());
  name_->setEnabled(!locked);
  group_->setEnabled(!locked);
  // An archive profile decides the provider alone; the snapshot's own FTB data counts only when
  // there is no profile.
  const bool ftb = profile ? profile->provider == ls::InstanceProvider::Ftb
                           : pack.snapshot && pack.snapshot->ftb_pack;
  ftb_notice_->setVisible(ftb);

  // Each toggle ends in a render, so the items are replaced only when the pack's address differs
  // from the last one built. Anything that changes with a tick or the lock must be updated outside
  // this block.
  if (review_built_ != state().review.get()) {
    review_built_ = state().review.get();
    clear_layout(warnings_);
    for (size_t i = 0; i < pack.warnings.size(); ++i) {
      auto* line = plain_label(warnings_box_, nullptr, true);
      line->setObjectName(qs(fmt::format("pack-warning{}", i)));
      line->setText(qs(pack.warnings[i]));
      warnings_->addWidget(line);
    }
    rebuild_files();
    if (updating) content::set_catalog_markdown(*changelog_, qs(pack.changelog));
  }
  warnings_box_->setVisible(!pack.warnings.empty());

  // With 10 required files, 3 optional ones of which 2 are picked, and 4 overrides, the header
  // reads "2/3 optional selected" and the footer counts 10 + 2 + 4 = 16 files.
  size_t optional = 0, chosen = 0, included = 0;
  uint64_t bytes = 0;
  for (const auto& file : pack.files) {
    const bool picked = file.optional && state().optional_selection.contains(file.path);
    if (file.optional) ++optional;
    if (picked) ++chosen;
    if (!file.optional || picked) {
      ++included;
      bytes += file.size;
    }
  }
  // Overrides count in full and are left out of the optional tally.
  for (const auto& file : pack.overrides) {
    ++included;
    bytes += file.size;
  }
  files_header_->setText(
      optional == 0 ? QString("Files")
                    : qs(fmt::format("Files \u00b7 {}/{} optional selected", chosen, optional)));
  files_total_->setText(qs(fmt::format("{} files \u00b7 {}", included, format_byte_size(bytes))));
  // Checkboxes follow the lock without rebuilding the rows.
  const QSignalBlocker quiet(files_);
  // Setting flags also raises itemChanged, which would queue a toggle and so another render
  // without end; the blocker above stops that. It silences the table widget but not its model, so
  // the view still repaints.
  for (int row = 0; row < files_->rowCount(); ++row) {
    QTableWidgetItem* item = files_->item(row, 0);
    // The flag stored by rebuild_files marks the optional rows; the others keep the fixed flags
    // they were given there.
    if (!item || !item->data(Qt::UserRole + 1).toBool()) continue;
    // Without the enabled flag the box keeps its tick but is greyed and ignores clicks.
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
    if (!locked) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
  }
  install_->setText(updating ? "Apply update" : "Create instance");
  install_->setEnabled(!locked);
}

// Needs a pack under review, which it reads without a check. Signals are blocked so that inserting
// checkable rows does not queue toggles.
void PackReview::rebuild_files() {
  const game::modpack::PreparedPack& pack = *state().review;
  const QSignalBlocker quiet(files_);
  files_->clearContents();
  // There is one row for each add call below: 12 files and 3 overrides give 15 rows, with the
  // overrides in rows 12 to 14.
  files_->setRowCount(static_cast<int>(pack.files.size() + pack.overrides.size()));
  int row = 0;
  auto add = [&](const game::modpack::PackEntry& file, bool override_file) {
    auto* path = new QTableWidgetItem(qs(file.path));
    path->setData(Qt::UserRole, qs(file.path));
    path->setData(Qt::AccessibleTextRole, qs("Include " + file.path));
    const bool optional = !override_file && file.optional;
    // The click handler reads the path from the first role, and render finds the optional rows by
    // this second one. An override is never optional here, whatever its entry says.
    path->setData(Qt::UserRole + 1, optional);
    path->setCheckState(
        !optional || state().optional_selection.contains(file.path) ? Qt::Checked : Qt::Unchecked);
    // Required and override rows show their tick but cannot be changed.
    path->setFlags(optional ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsEnabled);
    auto* type = new QTableWidgetItem(override_file ? "Override"
                                      : optional    ? "Optional"
                                                    : "Required");
    type->setForeground(kMutedText);
    // The 64 px column holds "Required" whole only at the 12 px of the side columns.
    QFont small = files_->font();
    small.setPixelSize(scaled_font_px(12));
    type->setFont(small);
    auto* size = new QTableWidgetItem(qs(format_byte_size(file.size)));
    size->setForeground(kMutedText);
    size->setFont(small);
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The table takes ownership of the items and deletes them when its contents are next cleared.
    files_->setItem(row, 0, path);
    files_->setItem(row, 1, type);
    files_->setItem(row, 2, size);
    ++row;
  };
  for (const auto& file : pack.files) add(file, false);
  for (const auto& file : pack.overrides) add(file, true);
}

}  // namespace vantor::ui::modpacks
