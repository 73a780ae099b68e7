/*
 * Shows one catalog project with its description, versions and gallery, and the review of the
 * files an install would bring. request_project() asks the host to load a project. The render
 * methods then compare the state's project and plan pointers with those last built, rebuild the
 * widgets when they differ and otherwise update them in place. Installing goes through
 * selected_version_blocker(): a Norvale project starts its operation at once, a Modrinth one first
 * has its dependencies resolved into a plan to review. Widgets report back by changing the shared
 * state and asking the host to render.
 */
#include "ui/content/content_detail.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QEvent>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "game/image_http/fetcher.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/content_work.h"
#include "ui/content/page_host.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/preview_image.h"
#include "ui/content/result_pager.h"
#include "ui/launcher.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/session.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {

constexpr QSize kGalleryPicture(320, 180);

// Runs `changed` whenever the watched widget changes its size.
class ResizeWatch final : public QObject {
 public:
  // The watch is a child of the widget it watches and goes with it, so whatever `changed` captures
  // has to stay valid as long as that widget.
  ResizeWatch(QWidget* watched, std::function<void()> changed)
      : QObject(watched), changed_(std::move(changed)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) changed_();
    // False passes the event on, so the widget still handles its own resize.
    return false;
  }

 private:
  std::function<void()> changed_;
};

// Lays `row` out left to right while its host is wide enough for `needed()`, else top to
// bottom, so a narrow window or a large interface scale stacks the row instead of cutting it.
class RowFold final : public QObject {
 public:
  // Owned by the host widget, like the row it folds, so a rebuild that deletes the host needs no
  // extra cleanup here.
  RowFold(QWidget* host, QBoxLayout* row, std::function<int()> needed)
      : QObject(host), host_(host), row_(row), needed_(std::move(needed)) {
    host->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
      // The need is asked anew at each resize or show, so changed texts and fonts count. With a
      // need of 400, a host 399 wide stacks the row and one 400 wide keeps it on one line.
      const auto direction =
          host_->width() < needed_() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
      // Setting a direction invalidates the layout, so it is set only when it really changes.
      if (row_->direction() != direction) row_->setDirection(direction);
    }
    return false;
  }

 private:
  QWidget* host_;
  QBoxLayout* row_;
  std::function<int()> needed_;
};

}  // namespace

ContentDetail::ContentDetail(PageHost& host, QWidget* parent)
    : QObject(parent), host_(host), state_(host.edit_state()) {
  // Both pages start empty; the first render with a project or a plan fills them.
  project_ = new QWidget(parent);
  review_ = new QWidget(parent);
}

// Needs an open project: the code below reads `state_.project` without a check.
void ContentDetail::render_project() {
  // "Change Version" asks for the project on its versions.
  if (host_.take_versions_tab_request()) state_.detail_tab = DetailTab::Versions;
  // The pointer serves as the identity of what is built. While it stays the same the widgets are
  // kept, and with them the scroll position. The open changelog goes on a change, because its
  // index belongs to the previous project's list.
  if (project_built_ != state_.project.get()) {
    project_built_ = state_.project.get();
    changelog_row_.reset();
    rebuild_project();
  }
  const int tab = static_cast<int>(state_.detail_tab);
  if (tabs_->currentIndex() != tab) {
    // The tab bar's own handler would ask the host to render again from inside this render. With
    // its signal blocked, the page switch and the jump to the top that the handler does are done
    // here by hand.
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(tab);
    tab_pages_->setCurrentIndex(tab);
    detail_document_->verticalScrollBar()->setValue(0);
  }
  render_compact_title();
  render_detail_results();
  const bool any = state_.any_task();
  // Leaving stays possible while a request loads, because clear_project() drops that request; only
  // an operation holds the page.
  all_results_->setEnabled(!state_.operation_task);
  optional_->setEnabled(!any);
  optional_->setChecked(state_.include_optional_dependencies);
  const auto blocker = selected_version_blocker();
  // While a task runs the blocker is merely the advice to wait, so the line is hidden. The install
  // button below still goes by the blocker and stays disabled.
  blocker_->setVisible(blocker && !any);
  // A blocker may carry a catalog's take-down reason: one plain line.
  if (blocker) blocker_->setText(qs(plain_text(*blocker)));
  const auto* version = selected_version(state_);
  const auto& norvale = state_.project->norvale;
  version_line_->setText(norvale   ? QStringLiteral("Latest compatible release")
                         : version ? qs("Version " + version->version_number)
                                   : QStringLiteral("Choose a version"));
  install_->setEnabled(!blocker);
  if (norvale) {
    for (int row = 0; row < versions_->count(); ++row) {
      QWidget* line = versions_->itemAt(row)->widget();
      // The tab's first line is its heading; the releases follow it.
      if (!line || row == 0 || static_cast<size_t>(row) > norvale->project.releases.size())
        continue;
      // Shifted by one for the heading: with three releases, rows 1 to 3 show releases 0 to 2, and
      // the stretch in row 4 has no widget and is skipped above.
      const size_t index = static_cast<size_t>(row - 1);
      render_norvale_release_row(*line, "content-", index, norvale->project.releases[index],
                                 changelog_row_ == index);
    }
    return;
  }
  const auto target = compatibility_target(state_);
  for (int row = 0; row < versions_->count(); ++row) {
    QWidget* line = versions_->itemAt(row)->widget();
    // The layout also holds a closing stretch, which has no widget, and with no versions a note;
    // neither matches a version.
    if (!line || static_cast<size_t>(row) >= state_.project->versions.size()) continue;
    const size_t index = static_cast<size_t>(row);
    const auto& v = state_.project->versions[index];
    // Fitness is passed twice on purpose: alone it describes the version, and joined with the idle
    // check it also depends on no task running.
    render_version_row(*line, "content-", index, v, version_installable(v, target, state_.kind),
                       state_.selected_version_id == v.id,
                       version_installable(v, target, state_.kind) && !any,
                       changelog_row_ == index);
  }
}

void ContentDetail::rebuild_project() {
  // A widget takes a new layout only once the old one is gone, and deleting a layout leaves its
  // widgets alive. Those are deleted later, not here, since this code may be running inside a
  // signal from one of them.
  delete project_->layout();
  for (QWidget* child : project_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->deleteLater();
  const ProjectDetails& details = *state_.project;
  const auto& project = details.project;
  auto* outer = new QHBoxLayout(project_);
  outer->setContentsMargins(0, 0, 0, 0);
  build_detail_results();
  outer->addWidget(detail_results_);
  auto* main = new QWidget(project_);
  outer->addWidget(main, 1);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  // Installed once, because the host's widget outlives the rebuilds and each opened project would
  // otherwise add another watch. The callback reads the member when it runs, so it finds the
  // current result list.
  if (!detail_resize_watch_)
    detail_resize_watch_ = new ResizeWatch(host_.host_widget(), [this] {
      if (state_.project && detail_results_) render_detail_results();
    });
  auto* header = new QWidget(main);
  header->setObjectName("content-project-header");
  header->setAccessibleName("Project navigation");
  auto* header_row = new QBoxLayout(QBoxLayout::LeftToRight, header);
  header_row->setContentsMargins(0, 0, 0, 0);
  auto* navigation = new QHBoxLayout;
  all_results_ = make_button(header, "content-all-results", "Results", "arrow-left");
  connect(all_results_, &QPushButton::clicked, this, [this] { clear_project(); });
  tabs_ = new QTabBar(header);
  tabs_->setObjectName("content-detail-tabs");
  tabs_->addTab("Description");
  tabs_->addTab("Versions");
  tabs_->addTab("Gallery");
  compact_title_ = plain_label(header, "content-compact-title");
  compact_title_->setWordWrap(false);
  compact_title_->setToolTip(plain_tooltip(qs(project.title)));
  style_semibold(*compact_title_);
  // A long title gives way to the tabs rather than widening the header.
  compact_title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  navigation->addWidget(all_results_);
  navigation->addWidget(compact_title_, 1);
  header_row->addLayout(navigation, 1);
  header_row->addWidget(tabs_, 0, Qt::AlignLeft);
  // The title is left out of the need because it may shrink to nothing. With 90 for the button and
  // 260 for the tabs, the header stacks below 374.
  new RowFold(header, header_row,
              [this] { return all_results_->sizeHint().width() + tabs_->sizeHint().width() + 24; });
  column->addWidget(header);

  auto* scroll = plain_scroll(main, "content-project-document");
  scroll->setAccessibleName("Project documentation");
  detail_document_ = scroll;
  // The header title depends on how far the document is scrolled, so it is refreshed on each move
  // without a full render.
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { render_compact_title(); });
  auto* document = new QWidget;
  auto* doc = new QVBoxLayout(document);
  doc->setContentsMargins(0, 0, 8, 0);
  auto* expanded = new QWidget(document);
  expanded->setObjectName("content-expanded-header");
  expanded->setToolTip(qs(project.description));
  auto* lines = new QVBoxLayout(expanded);
  lines->setContentsMargins(0, 0, 0, 0);
  auto* title = plain_label(expanded, "content-project-title", true);
  title->setText(qs(project.title));
  style_semibold(*title, 18);
  auto* summary = muted_label(expanded, "content-project-summary");
  summary->setText(qs(project.description));
  auto* meta = muted_label(expanded, "content-project-meta");
  const auto& norvale = details.norvale;
  meta->setText(norvale ? qs(fmt::format("Norvale · {} · {}", norvale->project.authors,
                                         norvale->project.license))
                        : qs(fmt::format("Modrinth · {} downloads · {}",
                                         grouped_count(project.downloads), project.license.name)));
  lines->addWidget(title);
  lines->addWidget(summary);
  lines->addWidget(meta);
  doc->addWidget(expanded);

  tab_pages_ = new QStackedWidget(document);
  auto* readme = new ReadmeView(tab_pages_);
  readme->setObjectName(qs("content-readme-" + project.id));
  // Links do not navigate inside the view; the handler below hands them to the session.
  readme->setOpenLinks(false);
  connect(readme, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { host_.session().open_address(to_std(url.toString())); });
  // The document scrolls, not the README inside it.
  readme->setFrameShape(QFrame::NoFrame);
  readme->fit_to_document();
  // A body of nothing but spaces and line breaks counts as missing too.
  const bool blank = QString::fromStdString(project.body).trimmed().isEmpty();
  set_catalog_markdown(*readme,
                       blank ? QStringLiteral("This project has no README.") : qs(project.body));
  tab_pages_->addWidget(readme);
  auto* versions_page = new QWidget(tab_pages_);
  versions_ = new QVBoxLayout(versions_page);
  versions_->setContentsMargins(0, 0, 0, 0);
  versions_->setSpacing(4);
  if (norvale) {
    auto* heading = muted_label(versions_page, "content-norvale-versions-note");
    heading->setText("Norvale installs the latest compatible release.");
    versions_->addWidget(heading);
    // These rows follow the heading, so release 0 sits in layout row 1; render_project() relies on
    // that shift.
    for (size_t i = 0; i < norvale->project.releases.size(); ++i)
      versions_->addWidget(norvale_release_row(
          versions_page, "content-", i, norvale->project.releases[i], norvale->revision, [this, i] {
            // A click toggles, and at most one changelog is open: with row 2 open, clicking 2
            // closes it and clicking 0 moves to 0. The render that follows applies it to the rows.
            changelog_row_ = changelog_row_ == i ? std::nullopt : std::optional<size_t>(i);
            host_.render();
          }));
  }
  // Releases and versions live in different lists, so the note about having none looks at the one
  // that fits the project.
  const size_t releases = norvale ? norvale->project.releases.size() : details.versions.size();
  if (releases == 0) {
    auto* none = muted_label(versions_page);
    none->setText("No published versions.");
    versions_->addWidget(none);
  }
  for (size_t i = 0; i < details.versions.size(); ++i) {
    const auto& v = details.versions[i];
    // Here version i sits in layout row i, with no heading before it. The changelog toggle works
    // by index, the selection by version id.
    auto* line = version_row(
        versions_page, "content-", i, v,
        [this, i] {
          changelog_row_ = changelog_row_ == i ? std::nullopt : std::optional<size_t>(i);
          host_.render();
        },
        [this, id = v.id] { select_version(id); });
    versions_->addWidget(line);
  }
  versions_->addStretch(1);
  tab_pages_->addWidget(versions_page);
  auto* gallery_page = new QWidget(tab_pages_);
  auto* gallery = new QVBoxLayout(gallery_page);
  gallery->setContentsMargins(0, 0, 0, 0);
  // A companion project's screenshots have no captions.
  struct GalleryEntry {
    std::string url;
    std::optional<std::string> title;
  };
  std::vector<GalleryEntry> pictures;
  if (norvale)
    for (const auto& url : norvale->project.screenshots) pictures.push_back({url, std::nullopt});
  else
    for (const auto& entry : project.gallery) pictures.push_back({entry.url, entry.title});
  if (pictures.empty()) {
    auto* none = muted_label(gallery_page);
    none->setText("No gallery images.");
    gallery->addWidget(none);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    const auto& entry = pictures[i];
    // An address that may not be opened drops the whole entry, caption included. Object names keep
    // the original index, so skipping entry 1 leaves images 0 and 2.
    if (!may_open_address(entry.url)) continue;
    // Only addresses the image client may fetch get a picture; the others keep their caption
    // and button.
    if (game::image_http::is_allowed_image_url(entry.url)) {
      const std::string id = fmt::format("content-gallery-image{}", i);
      gallery->addWidget(project_image(gallery_page, id.c_str(), entry.url, kGalleryPicture,
                                       ImageFallback::Unavailable));
    }
    auto* row = new QHBoxLayout;
    auto* caption = muted_label(gallery_page);
    caption->setText(qs(entry.title.value_or(std::string())));
    auto* open = make_button(gallery_page, nullptr, "Open image", "external-link");
    open->setObjectName(qs(fmt::format("content-open-image{}", i)));
    connect(open, &QPushButton::clicked, this,
            [this, url = entry.url] { host_.session().open_address(url); });
    row->addWidget(caption, 1);
    row->addWidget(open);
    gallery->addLayout(row);
  }
  gallery->addStretch(1);
  tab_pages_->addWidget(gallery_page);
  // Set before the handler is connected, so building the page does not trigger a render from
  // within a render.
  tabs_->setCurrentIndex(static_cast<int>(state_.detail_tab));
  tab_pages_->setCurrentIndex(static_cast<int>(state_.detail_tab));
  connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
    // The stored tab stays within the three pages: a tab bar reports -1 for no current tab, which
    // is stored as 0.
    state_.detail_tab = static_cast<DetailTab>(std::clamp(tab, 0, 2));
    tab_pages_->setCurrentIndex(tab);
    // A tab opens at its top.
    detail_document_->verticalScrollBar()->setValue(0);
    host_.render();
  });
  // A stacked widget normally asks for the size of its largest page, which would leave a short tab
  // with a long empty stretch to scroll.
  fit_stack_to_current(*tab_pages_);
  doc->addWidget(tab_pages_);
  doc->addStretch(1);

  auto* panel = new QFrame(main);
  panel->setObjectName("content-install-panel");
  auto* install_row = new QBoxLayout(QBoxLayout::LeftToRight, panel);
  install_row->setContentsMargins(0, 8, 0, 0);
  // The buttons wrap among themselves once even their own line is too narrow.
  auto* actions = new FlowLayout;
  auto* texts = new QVBoxLayout;
  blocker_ = muted_label(panel, "content-install-blocker");
  version_line_ = plain_label(panel, "content-version-line");
  texts->addWidget(version_line_);
  texts->addWidget(blocker_);
  optional_ = new QCheckBox("Optional dependencies", panel);
  optional_->setObjectName("content-optional");
  // Companion projects come without dependencies to choose.
  optional_->setVisible(!norvale);
  // `clicked` answers the user alone; the setChecked() call in render_project() does not raise it,
  // so rendering cannot loop back here.
  connect(optional_, &QCheckBox::clicked, this, [this](bool on) {
    if (state_.any_task()) return;
    state_.include_optional_dependencies = on;
    host_.render();
  });
  website_ = make_button(panel, "content-project-web", "Website", "external-link");
  const std::string web = norvale ? norvale->project.source.value_or(std::string())
                                  : modrinth_project_address(project.project_type, project.slug);
  // A Modrinth address is built from the slug and needs one. A Norvale project brings its own
  // source address, and without it the text is empty and the button disabled.
  website_->setEnabled((norvale || !project.slug.empty()) && !web.empty() && may_open_address(web));
  connect(website_, &QPushButton::clicked, this,
          [this, web] { host_.session().open_address(web); });
  install_ = make_button(panel, "content-install", norvale ? "Install latest" : "Review install",
                         "download");
  connect(install_, &QPushButton::clicked, this, [this] { install_selected_project(); });
  install_row->addLayout(texts, 1);
  actions->addWidget(optional_);
  actions->addWidget(website_);
  actions->addWidget(install_);
  install_row->addLayout(actions);
  // Where the line cannot hold the texts and the buttons, the buttons go below the texts.
  new RowFold(panel, install_row, [this, texts] {
    return texts->sizeHint().width() + optional_->sizeHint().width() +
           website_->sizeHint().width() + install_->sizeHint().width() + 30;
  });
  // The document goes in once its layout is filled, and the scroll area owns it from then on.
  scroll->setWidget(document);
  column->addWidget(scroll, 1);
  // The install panel stays below the document, in reach however long the document is.
  column->addWidget(panel);
}

void ContentDetail::render_compact_title() {
  // The scroll bar can still report a move after the project was cleared, while the old widgets
  // are alive; the check keeps that from reading a missing project.
  if (!compact_title_ || !detail_document_ || !state_.project) return;
  compact_title_->setText(qs(compact_title_text(state_.project->project.title,
                                                detail_document_->verticalScrollBar()->value())));
}

// The result list beside the open project: the list of the results page, with its count and
// its pages, in a narrow column.
void ContentDetail::build_detail_results() {
  detail_results_ = new QWidget(project_);
  detail_results_->setObjectName("content-detail-results");
  detail_results_->setFixedWidth(kDetailResultsWidth);
  auto* column = new QVBoxLayout(detail_results_);
  column->setContentsMargins(0, 0, 4, 0);
  column->setSpacing(6);
  auto* summary = new QHBoxLayout;
  summary->addWidget(heading_label(detail_results_, "Projects"));
  detail_count_ = muted_label(detail_results_, "content-detail-result-count");
  detail_count_->setWordWrap(false);
  summary->addWidget(detail_count_, 1);
  column->addLayout(summary);
  detail_list_ = new QListView(detail_results_);
  detail_list_->setObjectName("content-detail-list");
  detail_list_->setAccessibleName("Catalog results");
  // The view may then measure one row and apply its height to the rest, so the delegate has to
  // give rows the same size.
  detail_list_->setUniformItemSizes(true);
  detail_list_->setSelectionMode(QAbstractItemView::NoSelection);
  detail_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  detail_list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  detail_list_->setFrameShape(QFrame::NoFrame);
  // The model reads the results straight from the page state and keeps no copy. As a child of the
  // list it goes away with it on the next rebuild.
  detail_model_ = new CatalogResultsModel(state_, detail_list_);
  detail_list_->setModel(detail_model_);
  detail_list_->setItemDelegate(new CatalogHitDelegate(0, detail_list_));
  connect(detail_list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    const CatalogHit* hit = detail_model_->hit(index.row());
    // Clicking the project already open does nothing; asking for it again would close it and load
    // it anew.
    if (hit && (!state_.project || state_.project->project.id != hit->project_id))
      host_.request_project_details(hit->project_id);
  });
  column->addWidget(detail_list_, 1);
  detail_range_ = muted_label(detail_results_, "content-detail-range");
  column->addWidget(detail_range_);
  auto* pages = new QHBoxLayout;
  detail_previous_ = make_button(detail_results_, "content-detail-previous", "Previous");
  detail_next_ = make_button(detail_results_, "content-detail-next", "Next");
  connect_pager(this, detail_previous_, detail_next_, state_,
                [this](uint32_t offset) { host_.start_catalog_search(offset); });
  pages->addWidget(detail_previous_);
  pages->addWidget(detail_next_);
  pages->addStretch(1);
  column->addLayout(pages);
  // The list is new while the state's generation may not have moved, so the mark is set back to
  // force a first reload.
  detail_results_built_ = ~0ull;
}

// Runs on each project render and on each resize of the host's widget, so it has to cope with
// being called before the list exists.
void ContentDetail::render_detail_results() {
  if (!detail_results_) return;
  // The decision goes by the width and font size of the whole window, not of this page; with no
  // results the column stays hidden at any width.
  QWidget* frame = host_.host_widget()->window();
  const bool wide = wide_detail_layout(frame->width(), QFontInfo(frame->font()).pixelSize(),
                                       !state_.results.empty());
  detail_results_->setVisible(wide);
  if (!wide) return;
  // A hidden list is not kept up to date; once it shows again this comparison catches up. The row
  // count also catches a list that changed its length under the same generation.
  if (detail_results_built_ != state_.generation ||
      detail_model_->rowCount({}) != static_cast<int>(state_.results.size())) {
    detail_results_built_ = state_.generation;
    detail_model_->reload();
  } else {
    // With the same rows only their marks can differ, and refreshing those spares a reload.
    detail_model_->refresh_marks();
  }
  detail_count_->setText(state_.total_hits == 1 ? QStringLiteral("1 result")
                                                : qs(fmt::format("{} results", state_.total_hits)));
  render_pager(state_, *detail_range_, *detail_previous_, *detail_next_);
}

// Needs a plan in the state. As with the project, the plan's pointer decides between a rebuild and
// a mere update of the buttons.
void ContentDetail::render_review() {
  if (review_built_ != state_.review_plan.get()) {
    review_built_ = state_.review_plan.get();
    rebuild_review();
  }
  back_review_->setEnabled(!state_.operation_task);
  // Stricter than going back: a running request or scan also holds the install, while Back waits
  // only for an operation.
  confirm_install_->setEnabled(host_.content_operation_allowed() && !state_.request_task &&
                               !state_.scan_task);
}

void ContentDetail::rebuild_review() {
  // The old layout has to go before the new one is set, and the widgets wait for the event loop
  // because one of them may have caused this call.
  delete review_->layout();
  for (QWidget* child : review_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->deleteLater();
  const auto& plan = *state_.review_plan;
  auto* column = new QVBoxLayout(review_);
  column->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  auto* title = plain_label(review_, "content-review-title");
  title->setText("Review installation");
  style_semibold(*title, 16);
  review_count_ = muted_label(review_, "content-review-count");
  review_count_->setText(
      qs(fmt::format("{} {}", plan.items.size(), plan.items.size() == 1 ? "file" : "files")));
  top->addWidget(title);
  top->addWidget(review_count_, 1);
  column->addLayout(top);
  plan_files_ = new QTableWidget(static_cast<int>(plan.items.size()), 4, review_);
  plan_files_->setObjectName("content-plan-files");
  plan_files_->setHorizontalHeaderLabels({"Project", "Version", "Size", "Dependency"});
  plan_files_->verticalHeader()->hide();
  plan_files_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  plan_files_->setSelectionMode(QAbstractItemView::NoSelection);
  plan_files_->setShowGrid(false);
  plan_files_->setFocusPolicy(Qt::NoFocus);
  plan_files_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The project takes what the version, size and dependency columns leave: those show whole.
  plan_files_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Overrides the mode just set for all columns, so it has to come second.
  plan_files_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    const int row = static_cast<int>(i);
    // A project without a title is listed by its id, so the first cell still says which one it is.
    const QString values[] = {qs(item.project.title.empty() ? item.project.id : item.project.title),
                              qs(item.version.version_number),
                              qs(format_content_size(item.file.size)),
                              qs(plan_item_dependency(plan, i))};
    for (int c = 0; c < 4; ++c) {
      auto* cell = new QTableWidgetItem(values[c]);
      cell->setToolTip(qs(item.file.filename));
      // Table items are not QObjects and have no object name, so the first cell carries its
      // identifier as data.
      if (c == 0) cell->setData(Qt::UserRole, qs("content-plan-file-" + item.project.id));
      plan_files_->setItem(row, c, cell);
    }
  }
  column->addWidget(plan_files_, 1);
  for (size_t i = 0; i < plan.warnings.size(); ++i) {
    auto* warning = make_alert(review_, nullptr, true);
    warning->setObjectName(qs(fmt::format("content-plan-warning{}", i)));
    warning->setText(qs(plan.warnings[i]));
    warning->show();
    column->addWidget(warning);
  }
  auto* buttons = new QHBoxLayout;
  back_review_ = make_button(review_, "content-back-review", "Back", "arrow-left");
  connect(back_review_, &QPushButton::clicked, this, [this] { host_.step_back(); });
  confirm_install_ = make_button(review_, "content-confirm-install", "Install files", "download");
  connect(confirm_install_, &QPushButton::clicked, this,
          [this] { host_.install_reviewed_content(); });
  buttons->addStretch(1);
  buttons->addWidget(back_review_);
  buttons->addWidget(confirm_install_);
  column->addLayout(buttons);
}

// `project_id` must not refer into the pending request or the open project: both are released
// before the id is read for the last time.
void ContentDetail::request_project(const std::string& project_id) {
  if (state_.operation_task) return;
  if (!state_.listing_loaded) {
    // Until the installed content is known the request is parked, replacing an earlier parked
    // search or project. The offset has no meaning for a project and is 0.
    state_.pending = PendingRequest{PendingRequest::Kind::Project, 0, project_id};
    if (!state_.scan_task) host_.start_installed_content_scan();
    return;
  }
  state_.pending.reset();
  auto dir = host_.data_dir();
  if (!state_.provider_usable() || !dir || !state_.target) return;
  // The open project and its version go before loading starts, but only after the checks, so a
  // refused request leaves the page as it was.
  state_.project.reset();
  state_.selected_version_id.reset();
  state_.catalog_mode = true;
  // Companion catalog projects are judged against the instance's companion build.
  std::optional<game::norvale::Build> build;
  if (state_.use_norvale_catalog && state_.target->runtime.build())
    build = *state_.target->runtime.build();
  host_.begin_content_request("Loading project…",
                              project_load_work(work_instance(*dir, *state_.target), state_.kind,
                                                project_id, std::move(build)));
}

// Gives the first reason that applies, or nothing when the install may start. Passing states such
// as a running task come first, then the instance, then the project and its version.
std::optional<std::string> ContentDetail::selected_version_blocker() const {
  if (state_.any_task()) return "Wait for the current operation to finish.";
  if (!host_.content_operation_allowed())
    return "Stop the instance or finish its current operation before installing content.";
  if (!state_.provider_usable())
    return "Online content integration is unavailable for this instance.";
  // With no instance or project there is no reason to name, so an empty answer alone does not
  // prove that there is something to install; install_selected_project() checks both again.
  if (!state_.target || !state_.project) return std::nullopt;
  // Norvale projects are decided here by their releases and revision; the loader, client and
  // version checks below are for Modrinth projects.
  if (const auto& norvale = state_.project->norvale)
    return game::norvale_catalog::pick_norvale_release(norvale->project, norvale->revision);
  if (state_.kind == game::ContentKind::Mod && state_.target->loader == ls::Loader::Vanilla &&
      !state_.target->runtime.is_norvale())
    return "Choose Fabric, Forge, or NeoForge before installing mods.";
  if (!game::modrinth::supports_client_side(state_.project->project))
    return "This project does not support a Minecraft client.";
  const auto* version = selected_version(state_);
  // The version has to fit the instance and also have a file that can be installed. No choice at
  // all ends in the same message as a choice that fails either test.
  if (version &&
      game::modrinth::version_fits_instance(*version, compatibility_target(state_), state_.kind) &&
      game::modrinth::primary_installable_file(*version))
    return std::nullopt;
  return "Choose a compatible version with a verified download.";
}

void ContentDetail::install_selected_project() {
  // Asked again at the click, because the state may have moved since the button was last drawn;
  // the reason then appears as the page's error.
  if (auto blocker = selected_version_blocker()) {
    state_.error = *blocker;
    host_.render();
    return;
  }
  auto dir = host_.data_dir();
  if (dir && state_.target && state_.project && state_.project->norvale) {
    // Works from the project id alone, with no chosen version and no review step, and so runs as
    // an operation rather than a request.
    host_.begin_content_operation("Installing Norvale content…", true,
                                  norvale_install_work(work_instance(*dir, *state_.target),
                                                       state_.kind, state_.project->project.id));
    host_.render();
    return;
  }
  const auto* version = selected_version(state_);
  if (!dir || !state_.target || !state_.project || !version) return;
  // Records the project, version and dependency choice the plan is resolved from, and travels with
  // the request, so the plan can be matched to its origin.
  ReviewOrigin origin{
      state_.project->project.id, version->id, state_.include_optional_dependencies, {}};
  host_.begin_content_request(
      "Resolving dependencies…",
      resolve_dependencies_work(work_instance(*dir, *state_.target), state_.kind,
                                compatibility_target(state_), *version,
                                state_.include_optional_dependencies, origin));
}

void ContentDetail::clear_project() {
  // An operation keeps its project open; a mere request is dropped along with it. The search
  // results are left alone, so the list returns without a new search.
  if (state_.operation_task) return;
  state_.request_task.reset();
  state_.request_revision.reset();
  state_.pending.reset();
  state_.project.reset();
  // The next project then opens on its description, not on the tab last used here.
  state_.detail_tab = DetailTab::Description;
  changelog_row_.reset();
  state_.selected_version_id.reset();
  state_.review_plan.reset();
  state_.plan_origin.reset();
  state_.review_revision.reset();
  host_.render();
}

void ContentDetail::select_version(const std::string& version_id) {
  if (state_.any_task()) return;
  state_.selected_version_id = version_id;
  // A plan holds the files of the version it was resolved for, so choosing a version discards it
  // and the install has to be reviewed again.
  state_.review_plan.reset();
  state_.plan_origin.reset();
  host_.render();
}

}  // namespace vantor::ui::content
