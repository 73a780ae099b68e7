/*
 * Draws one modpack as tabs for its description, releases and gallery, with a footer that leads to
 * a review, and swaps in a releases-only layout when an instance is being updated. The constructor
 * builds the widgets once; after that render fills them from the page state and the Session's pack
 * data. User actions change that state or start a Session run, then ask the host page to draw
 * again. A pack opens through open_pack, adopt_releases copies its release ids into the page
 * state, and review_selected_version turns the chosen row back into an id. The row number, the
 * index into version_ids and the index into the Session's releases are one and the same number, so
 * the three lists must keep the same order.
 */
#include "ui/modpacks/pack_detail.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "game/image_http/fetcher.h"
#include "game/modpack/prepared_pack.h"
#include "launcher_state/workflows/instance_operations.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/preview_image.h"
#include "ui/modpacks/page_widgets.h"
#include "ui/pages/file_dialogs.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
using content::clear_layout;
using content::muted_label;
using content::plain_label;

namespace {

// Reported by review_selected_version when no pack is selected or the chosen index is outside the
// known ids.
constexpr std::string_view kNoVersionChosen = "Choose a pack version to review.";

// The pack's icon beside its title: 3 rem square, at the interface scale.
QSize detail_icon_size() {
  // Worked out on every call, so render can compare it with the icon's current size and notice a
  // changed interface scale.
  const int side = scaled_font_px(48);
  return {side, side};
}
// The Version and Published columns at scale 1.
constexpr int kVersionColumnPx = 90;
constexpr int kPublishedColumnPx = 88;
// A gallery picture stands 15 rem high, at full card width.
constexpr int kGalleryHeight = 240;
// The warning colour of a beta or alpha release.
const QColor kReleaseWarningText(0xe3, 0xb3, 0x41);

// The results beside the pack: their width at scale 1, and the space between them and the pack.
constexpr int kCompactPx = 250;
// Also subtracted in render_compact_results when it works out the room left for the list.
constexpr int kSidesSpacing = 12;

// Accepts only a strictly parsed address with both a scheme and a host. A bare path such as
// "images/a.png" fails as relative, and a scheme with nothing where the host belongs fails the
// last test.
bool absolute_url(const std::string& text) {
  const QUrl url(qs(text), QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && !url.host().isEmpty();
}

}  // namespace

// A timestamp without a "T" comes back whole: find then returns npos, which substr takes as "to
// the end". Empty text stays empty.
std::string published_date(const std::string& timestamp) {
  return timestamp.substr(0, timestamp.find('T'));
}

// Builds every widget once and leaves texts and most visibility to render, so the page must be
// rendered before it shows anything useful.
PackDetail::PackDetail(PackPageHost& host, QWidget* parent) : QWidget(parent), page_(host) {
  QWidget* split = this;
  auto* sides = new QHBoxLayout(split);
  sides->setContentsMargins(0, 0, 0, 0);
  sides->setSpacing(kSidesSpacing);
  auto* page = new QWidget(split);
  QVBoxLayout* column = step_column(page);
  // The pack column takes all spare width; the results list beside it has a fixed width that
  // render_compact_results adjusts later.
  sides->addWidget(page, 1);
  compact_.emplace(split, "pack-compact-results",
                   [this](const ls::PackHit& hit) { page_.open_pack_detail(hit); });
  compact_->scroll()->setFixedWidth(kCompactPx);
  sides->addWidget(compact_->scroll());

  auto* header = new QWidget(page);
  project_header_ = header;
  header->setObjectName("pack-project-header");
  header->setAccessibleName("Modpack navigation");
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  all_results_ = make_button(header, "pack-all-results", "Results", "arrow-left");
  // Draws again only when the host reports that it really stepped back.
  connect(all_results_, &QPushButton::clicked, this, [this] {
    if (page_.step_back()) view().render();
  });
  compact_title_ = bold_label(header, "pack-compact-title");
  header_row->addWidget(all_results_);
  header_row->addWidget(compact_title_, 1);
  column->addWidget(header);

  tabs_ = new QTabBar(page);
  tabs_->setObjectName("pack-detail-tabs");
  tabs_->setDrawBase(false);
  // The tab order must match the values of DetailTab, because the index is cast to that type on a
  // click and cast back in render.
  for (const char* name : {"Description", "Versions", "Gallery"}) tabs_->addTab(name);
  // tabBarClicked fires for the user's clicks only. currentChanged would also fire when render
  // sets the current tab, and so start another render from inside the first.
  connect(tabs_, &QTabBar::tabBarClicked, this,
          [this](int index) { choose_tab(static_cast<DetailTab>(index)); });
  column->addWidget(tabs_);

  detail_body_ = new QStackedWidget(page);
  document_ = plain_scroll(detail_body_, "pack-project-document");
  document_->setAccessibleName("Modpack documentation");
  // Scrolling redraws the page because the title in the navigation row depends on the scroll
  // position. Moving the bar from code fires this too, so the jumps to 0 in open_pack and
  // choose_tab can draw the page before those methods have finished.
  connect(document_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { page_.render(); });
  auto* doc = new QWidget(document_);
  auto* doc_column = new QVBoxLayout(doc);
  doc_column->setContentsMargins(12, 12, 12, 12);
  doc_column->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  detail_top_ = top;
  // Starts without a picture, which matches the empty detail_icon_built_; render swaps in the real
  // icon.
  detail_icon_ = content::project_image(doc, "pack-project-icon", std::nullopt, detail_icon_size());
  top->addWidget(detail_icon_, 0, Qt::AlignTop);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  detail_title_ = bold_label(doc, "pack-project-title", 18);
  detail_summary_ = muted_label(doc, "pack-project-summary");
  detail_line_ = muted_label(doc, "pack-project-line");
  heading->addWidget(detail_title_);
  heading->addWidget(detail_summary_);
  heading->addWidget(detail_line_);
  top->addLayout(heading, 1);
  doc_column->addLayout(top);
  detail_status_ = muted_label(doc, "pack-detail-status");
  doc_column->addWidget(detail_status_);
  readme_ = new content::ReadmeView(doc);
  readme_->setObjectName("pack-readme");
  // Keeps the text browser from loading a clicked link as its own document. The click still
  // arrives through anchorClicked and goes to the Session.
  readme_->setOpenLinks(false);
  readme_->setFrameShape(QFrame::NoFrame);
  readme_->setMaximumWidth(kReadingWidth);
  readme_->setMinimumHeight(240);
  connect(readme_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { view().session().open_address(to_std(url.toString())); });
  doc_column->addWidget(readme_, 1);
  gallery_ = new QWidget(doc);
  gallery_rows_ = new QVBoxLayout(gallery_);
  gallery_rows_->setContentsMargins(0, 0, 0, 0);
  doc_column->addWidget(gallery_);
  doc_column->addStretch(1);
  document_->setWidget(doc);
  // Becomes index 0 of the stack, shared by the Description and Gallery tabs; the versions added
  // further down become index 1. render selects them by these numbers.
  detail_body_->addWidget(document_);

  auto* versions = new QWidget(detail_body_);
  auto* versions_column = new QVBoxLayout(versions);
  versions_column->setContentsMargins(0, 0, 0, 0);
  versions_empty_ = muted_label(versions, "pack-versions-empty");
  versions_column->addWidget(versions_empty_);
  versions_ = new QTreeWidget(versions);
  versions_->setObjectName("pack-version-scroll");
  versions_->setColumnCount(3);
  versions_->setHeaderLabels({"Release", "Version", "Published"});
  versions_->setRootIsDecorated(false);
  versions_->setUniformRowHeights(true);
  // The Release column takes the spare width instead of the last one, so Version and Published
  // keep the widths set by fit_version_columns.
  versions_->header()->setStretchLastSection(false);
  versions_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  versions_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  // The row number serves as the release index, which holds because render_versions adds one row
  // per release in the same order.
  connect(versions_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    choose_version(static_cast<size_t>(versions_->indexOfTopLevelItem(item)));
  });
  // Activation covers the keyboard. If a click and an activation both arrive for one row, the
  // second merely stores the same index again.
  connect(versions_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    choose_version(static_cast<size_t>(versions_->indexOfTopLevelItem(item)));
  });
  versions_column->addWidget(versions_, 1);
  detail_body_->addWidget(versions);
  column->addWidget(detail_body_, 1);

  detail_footer_ = new QWidget(page);
  auto* footer = new QHBoxLayout(detail_footer_);
  footer->setContentsMargins(0, 0, 0, 0);
  selected_version_ = plain_label(page, "pack-selected-version");
  set_font_px(*selected_version_, 12);
  retry_ = make_button(page, "reload-pack-versions", "Retry", "refresh-cw");
  connect(retry_, &QPushButton::clicked, this, [this] {
    // Passes a copy, since open_pack assigns its argument to selected_pack, the very object that
    // would otherwise be referred to.
    if (state().selected_pack) open_pack(ls::PackHit(*state().selected_pack));
  });
  website_ = make_button(page, "pack-project-web", "Website", "external-link");
  connect(website_, &QPushButton::clicked, this, [this] {
    // Looks the details up at click time, as they may have been replaced or dropped since the
    // button was drawn.
    const auto& details = view().session().state().packs.details;
    if (details) view().session().open_address(details->page_url);
  });
  review_pack_ = make_button(page, "review-pack", "Review install", "arrow-right");
  connect(review_pack_, &QPushButton::clicked, this, [this] { review_selected_version(); });
  footer->addWidget(selected_version_, 1);
  footer->addWidget(retry_);
  footer->addWidget(website_);
  footer->addWidget(review_pack_);
  column->addWidget(detail_footer_);

  update_footer_ = new QWidget(page);
  auto* update_row = new QHBoxLayout(update_footer_);
  update_row->setContentsMargins(0, 0, 0, 0);
  release_warning_ = plain_label(update_footer_, "pack-update-release-warning");
  release_warning_->setStyleSheet(QStringLiteral("color: %1;").arg(kReleaseWarningText.name()));
  review_update_ =
      make_button(update_footer_, "review-pack-update", "Review update", "arrow-right");
  connect(review_update_, &QPushButton::clicked, this, [this] { review_selected_version(); });
  update_row->addWidget(release_warning_, 1);
  update_row->addWidget(review_update_);
  update_footer_->hide();
  column->addWidget(update_footer_);
}

// With the remembered texts and releases gone, the next render rebuilds the lists even for the
// same pack. detail_icon_built_ stays, because the icon widget is not cleared and still shows what
// that field records.
void PackDetail::reset() {
  compact_->clear();
  versions_built_.clear();
  installed_built_.clear();
  readme_built_.reset();
  versions_->clear();
}

// Does nothing while an instance operation runs. If the Session refuses the load, the outcome is
// reported and the selected pack, step and version stay as they were; the page state moves to the
// new pack only after the run succeeded.
void PackDetail::open_pack(const ls::PackHit& hit) {
  Session& session = view().session();
  if (session.instance_operation_running()) return;
  const auto& packs = session.state().packs;
  // Both the catalog and the project id must match, since an id only identifies a pack within its
  // own catalog.
  const bool loaded = packs.ftb == (state().provider == PackProvider::Ftb) && packs.details &&
                      packs.details->project_id == hit.project_id;
  // Coming back to the pack that is already selected keeps the player's chosen version. A loaded
  // pack that was not the selected one still starts with an empty id list, which adopt_releases
  // then fills.
  const bool keep_versions =
      loaded && state().selected_pack && state().selected_pack->project_id == hit.project_id;
  // Copied to a local because the lambda's parameter is also called state and hides the method of
  // that name.
  const PackProvider provider = state().provider;
  const Status outcome = session.run([&](ls::LauncherState& state) -> Status {
    // The pack data is already there, so nothing is loaded again; only a review prepared earlier
    // is dropped.
    if (loaded) {
      state.packs.prepared_pack.reset();
      return {};
    }
    return ls::start_load_modpack(state, provider, hit.project_id);
  });
  if (!outcome) {
    page_.set_outcome(outcome);
    page_.refresh();
    return;
  }
  state().selected_pack = hit;
  state().step = PackStep::Detail;
  document_->verticalScrollBar()->setValue(0);
  if (!keep_versions) {
    state().version_ids.clear();
    state().selected_version.reset();
  }
  state().review.reset();
  state().notice.reset();
  page_.refresh();
}

// Can be called repeatedly: each part changes the state only when the selected pack or the number
// of known ids differs from what the Session holds.
void PackDetail::adopt_releases() {
  const Session& session = view().session();
  // In update mode the linked pack is the selected one, in the catalog the check used.
  if (const ls::PackUpdateLink* link = page_.update_link()) {
    const auto& details = session.state().packs.details;
    if (details &&
        (!state().selected_pack || state().selected_pack->project_id != details->project_id)) {
      state().provider = session.state().packs.ftb ? PackProvider::Ftb : PackProvider::Modrinth;
      // The text and the number that the details do not supply are left empty and 0. In update
      // mode render returns before it draws any text of the hit.
      state().selected_pack = ls::PackHit{
          details->project_id, details->title, details->description, "", 0, details->icon_url};
      // These ids and the index belong to the previous pack; clearing them also makes the size
      // check below take in the new pack's releases.
      state().version_ids.clear();
      state().selected_version.reset();
    }
    (void)link;
  }
  // A loaded pack's releases fill the version list in catalog order.
  const auto& packs = session.state().packs;
  // An empty id list against 12 releases is filled; 12 against 12 counts as already taken in. This
  // relies on the list being cleared whenever another pack is selected.
  if (page_.detail_loaded() && state().version_ids.size() != packs.releases.size()) {
    state().version_ids.clear();
    for (const auto& release : packs.releases) state().version_ids.push_back(release.id);
    // For a new instance the newest stable release is the usual choice (the newest of any kind
    // when there is no stable one), so the page opens with it chosen. An update's target is
    // the player's own pick.
    if (!update_mode() && !state().selected_version && !packs.releases.empty()) {
      // The ordering puts any stable release above any other and compares dates only within the
      // same group. With stable releases from days 1 and 5 and a beta from day 9, day 5 wins; with
      // betas alone, the latest wins. The dates are compared as text, which follows time order as
      // long as they share one ISO format.
      const auto newest = std::max_element(packs.releases.begin(), packs.releases.end(),
                                           [](const auto& a, const auto& b) {
                                             const bool a_stable = a.version_type == "release";
                                             const bool b_stable = b.version_type == "release";
                                             if (a_stable != b_stable) return b_stable;
                                             return a.date_published < b.date_published;
                                           });
      // The list is known to be non-empty here, so newest points at a real element and the
      // difference is a valid index.
      state().selected_version = static_cast<size_t>(newest - packs.releases.begin());
    }
  }
}

// Description and Gallery share one scroll area, so it goes back to the top; otherwise the new tab
// would open at the old tab's position.
void PackDetail::choose_tab(DetailTab tab) {
  state().detail_tab = tab;
  document_->verticalScrollBar()->setValue(0);
  page_.render();
}

// Ignored while the page is busy, and for the release that is already installed in update mode.
void PackDetail::choose_version(size_t index) {
  if (page_.page_busy()) return;
  if (const ls::PackUpdateLink* link = page_.update_link();
      link && index < state().version_ids.size() && state().version_ids[index] == link->version_id)
    return;
  // The index is stored without a range check, so each reader has to compare it with the list's
  // size before using it.
  state().selected_version = index;
  page_.render();
}

// Update mode draws the version list and its own footer and returns early; everything below that
// needs a selected pack. In both modes render_versions runs before the chosen version is read for
// the footer, because it may clear that choice.
void PackDetail::render() {
  const bool updating = update_mode();
  project_header_->setVisible(!updating);
  tabs_->setVisible(!updating);
  detail_footer_->setVisible(!updating);
  update_footer_->setVisible(updating);
  if (updating) {
    detail_body_->setCurrentIndex(1);
    compact_->scroll()->hide();
    render_versions();
    const auto& releases = view().session().state().packs.releases;
    // The chosen index lives in the page state and the releases in the Session, so it is checked
    // against the current list before use.
    const bool valid = page_.detail_loaded() && state().selected_version &&
                       *state().selected_version < releases.size();
    const std::string type = valid ? releases[*state().selected_version].version_type : "";
    release_warning_->setText(
        type == "beta" || type == "alpha" ? qs(fmt::format("{} release", type)) : QString());
    // Stays enabled without a chosen version; pressing it then makes review_selected_version
    // report that one is needed.
    review_update_->setEnabled(!view().session().instance_operation_running());
    return;
  }
  if (!state().selected_pack) return;
  const bool busy = page_.page_busy();
  const bool loaded = page_.detail_loaded();
  const auto& packs = view().session().state().packs;
  const ls::PackHit& hit = *state().selected_pack;
  // The search hit stands in until the details arrive, so the heading has text during loading and
  // after a failed load.
  const std::string title = loaded ? packs.details->title : hit.title;

  all_results_->setEnabled(!busy);
  // The heading inside the document counts as scrolled away after 5 rem, which is more than 80 px
  // where a rem is 16 px. The navigation row then shows the title, as it does on the Versions tab,
  // which has no heading of its own.
  const bool scrolled = document_->verticalScrollBar()->value() > 5 * view().rem_px();
  compact_title_->setText(state().detail_tab == DetailTab::Versions || scrolled ? qs(title)
                                                                                : QString());
  tabs_->setCurrentIndex(static_cast<int>(state().detail_tab));
  detail_body_->setCurrentIndex(state().detail_tab == DetailTab::Versions ? 1 : 0);

  // The loaded pack's own icon, else the one its search result showed.
  const std::optional<std::string> icon =
      loaded && packs.details->icon_url ? packs.details->icon_url : hit.icon_url;
  // The widget is replaced only for another icon or another scale. This runs on every scroll step,
  // where making a new image each time would be wasteful.
  if (icon != detail_icon_built_ || detail_icon_->size() != detail_icon_size()) {
    detail_icon_built_ = icon;
    QWidget* fresh = content::project_image(detail_icon_->parentWidget(), "pack-project-icon", icon,
                                            detail_icon_size());
    // replaceWidget hands back the old layout item, which the caller must delete, and leaves the
    // old widget alive, so that is deleted separately.
    delete detail_top_->replaceWidget(detail_icon_, fresh);
    delete detail_icon_;
    detail_icon_ = fresh;
  }
  detail_title_->setText(qs(title));
  detail_summary_->setText(qs(loaded ? packs.details->description : hit.description));
  detail_line_->setText(qs(fmt::format("{} \u00b7 {} \u00b7 {} downloads",
                                       state().provider == PackProvider::Ftb ? "FTB" : "Modrinth",
                                       hit.author, content::grouped_count(hit.downloads))));
  // Visible only while the pack is not loaded: a busy page counts as loading, an idle one as a
  // failed load, and then Retry appears too.
  detail_status_->setText(busy ? "Loading modpack\u2026"
                               : "Couldn't load this modpack. Retry to load its description "
                                 "and versions.");
  detail_status_->setVisible(!loaded);
  const bool description = state().detail_tab == DetailTab::Description;
  readme_->setVisible(loaded && description);
  gallery_->setVisible(loaded && state().detail_tab == DetailTab::Gallery);
  if (loaded) {
    readme_->setObjectName(qs("pack-readme:" + packs.details->project_id));
    // Falls back from the body to the short description, and from there to a fixed sentence, so
    // the view is not left blank.
    const std::string body = !blank(packs.details->body)          ? packs.details->body
                             : !blank(packs.details->description) ? packs.details->description
                                                                  : "This modpack has no README.";
    if (readme_built_ != body) {
      readme_built_ = body;
      content::set_catalog_markdown(*readme_, qs(body));
      clear_layout(gallery_rows_);
      const auto& gallery = packs.details->gallery;
      if (gallery.empty()) {
        auto* empty = muted_label(gallery_, "pack-gallery-empty");
        empty->setText("No gallery images.");
        gallery_rows_->addWidget(empty);
      }
      for (size_t i = 0; i < gallery.size(); ++i) {
        // Entries without an absolute address get no card. The others keep their original position
        // in their object names, so the numbers can have gaps.
        if (!absolute_url(gallery[i].url)) continue;
        auto* card = new QFrame(gallery_);
        card->setObjectName(qs(fmt::format("pack-gallery-card:{}", i)));
        card->setMaximumWidth(kReadingWidth);
        card->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(card);
        // A picture is fetched only for an address the image fetcher allows. Any other card still
        // has its caption and the Open image button.
        if (game::image_http::is_allowed_image_url(gallery[i].url)) {
          const std::string id = fmt::format("pack-gallery-image:{}", i);
          column->addWidget(content::project_image(card, id.c_str(), gallery[i].url,
                                                   QSize(kReadingWidth - 24, kGalleryHeight),
                                                   content::ImageFallback::Unavailable));
        }
        auto* row = new QHBoxLayout;
        column->addLayout(row);
        auto* caption = plain_label(card, nullptr, true);
        caption->setText(qs(gallery[i].title.empty() ? gallery[i].url : gallery[i].title));
        row->addWidget(caption, 1);
        auto* open = make_button(card, "pack-open-image", "Open image", "external-link");
        open->setObjectName(qs(fmt::format("pack-open-image:{}", i)));
        // The address is copied into the handler because the Session's gallery can be replaced
        // while the card still exists.
        connect(open, &QPushButton::clicked, this,
                [this, url = gallery[i].url] { view().session().open_address(url); });
        row->addWidget(open);
        gallery_rows_->addWidget(card);
      }
    }
  }
  render_versions();
  render_compact_results();

  // Read after render_versions, which may have reset the choice.
  const bool valid =
      state().selected_version && *state().selected_version < packs.releases.size() && loaded;
  selected_version_->setText(
      valid ? qs("Version " + packs.releases[*state().selected_version].version_number)
            : (busy ? "Loading versions\u2026" : "No version selected"));
  retry_->setVisible(!busy && !loaded);
  website_->setVisible(loaded && absolute_url(packs.details->page_url));
  // The id list must be filled as well, because the review takes its version id from there and not
  // from the Session's releases.
  review_pack_->setEnabled(!busy && loaded && valid && !state().version_ids.empty());
}

void PackDetail::render_compact_results() {
  const bool busy = page_.page_busy();
  // Hits of the other catalog (another window searched it) would open the wrong packs here.
  static const std::vector<ls::PackHit> kNone;
  // Null means there are no hits fit to show here; the empty list then hides the column.
  const std::vector<ls::PackHit>* shown = page_.shown_hits();
  const auto& hits = shown ? *shown : kNone;
  // Needs a window at least 1064 px wide (1064 - 24 = 1040) and at least one hit.
  const bool wide = window()->width() - 24 >= 1040 && !hits.empty();
  compact_->scroll()->setVisible(wide);
  // A hidden list is left as it is; the next render in a wide enough window brings it up to date.
  if (!wide) return;
  // The column grows with the interface scale, as its text does, as far as leaves the pack
  // beside it its reading width and the document's margins and scroll bar.
  const int room = width() - kSidesSpacing - (kReadingWidth + 40);
  // The inner max keeps the upper bound from falling below 250 at scales under 1, which std::clamp
  // does not permit. If the scaled width is 375, a room of 300 gives 300, a room of 500 gives 375
  // and a room of 100 gives 250.
  compact_->scroll()->setFixedWidth(
      std::clamp(room, kCompactPx, std::max(kCompactPx, scaled_font_px(kCompactPx))));
  compact_->render(hits, state().selected_pack, busy, true);
}

// Checks the choice against the page's own id list, then starts the review in the Session. A
// missing choice and a refusal by the Session reach the page the same way, through set_outcome.
void PackDetail::review_selected_version() {
  Status outcome;
  if (!state().selected_version || *state().selected_version >= state().version_ids.size() ||
      !state().selected_pack) {
    outcome = fail(std::string(kNoVersionChosen));
  } else {
    // Plain copies, taken before the run so that the lambda does not need the page state, whose
    // accessor its parameter hides.
    const PackProvider provider = state().provider;
    const std::string project = state().selected_pack->project_id;
    const std::string version = state().version_ids[*state().selected_version];
    outcome = view().session().run([&](ls::LauncherState& state) {
      return ls::start_pack_review(state, provider, project, version);
    });
  }
  page_.set_outcome(outcome);
  page_.refresh();
}

void PackDetail::fit_version_columns() {
  // The Version and Published columns keep their width at the interface scale, wider where a
  // text needs it. They are sized when the rows or the scale change, so a column the player
  // widened stays so in between.
  version_column_built_ = scaled_font_px(kVersionColumnPx);
  QHeaderView* header = versions_->header();
  // The header's margin on both sides is added to the widest text.
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (const auto& [column, px] :
       {std::pair{1, kVersionColumnPx}, std::pair{2, kPublishedColumnPx}}) {
    // Starts from the column title, measured in the header's font; the rows below are measured in
    // the list's font.
    int text = header->fontMetrics().horizontalAdvance(versions_->headerItem()->text(column));
    for (int row = 0; row < versions_->topLevelItemCount(); ++row)
      text = std::max(text, versions_->fontMetrics().horizontalAdvance(
                                versions_->topLevelItem(row)->text(column)));
    // The larger of the two widths wins. At scale 1, a longest version text of 110 px with 8 px of
    // margins gives 118, while one of 60 px gives 68 and the column stays at 90.
    header->resizeSection(column, std::max(scaled_font_px(px), text + margins));
  }
}

// Rebuilds the rows only when their content changed, then applies the enabled state and the
// selection on every call.
void PackDetail::render_versions() {
  const bool busy = page_.page_busy();
  const auto& packs = view().session().state().packs;
  const std::vector<ls::PackVersion> none;
  // Refers to the Session's list or to the empty local one without copying; none has to outlive
  // this reference.
  const std::vector<ls::PackVersion>& releases = page_.detail_loaded() ? packs.releases : none;
  const ls::PackUpdateLink* link = page_.update_link();
  const std::string installed = link ? link->version_id : std::string();
  versions_empty_->setText(busy ? "Loading versions\u2026"
                                : "No versions are available for this modpack.");
  versions_empty_->setVisible(releases.empty());
  // A changed scale alone resizes the columns and keeps the rows.
  bool refit = scaled_font_px(kVersionColumnPx) != version_column_built_;
  // The installed id is compared too, because it changes a row's label and flags while the
  // releases stay the same. The row count catches a tree that no longer matches the remembered
  // list.
  if (releases != versions_built_ || installed != installed_built_ ||
      versions_->topLevelItemCount() != int(releases.size())) {
    versions_built_ = releases;
    installed_built_ = installed;
    versions_->clear();
    for (const auto& release : releases) {
      // Without an update link the installed id is empty, and no row is marked.
      const bool is_installed = !installed.empty() && release.id == installed;
      const std::string label =
          is_installed ? fmt::format("{} \u00b7 Installed", release.name) : release.name;
      auto* item = new QTreeWidgetItem(
          {qs(label), qs(release.version_number), qs(published_date(release.date_published))});
      item->setData(0, Qt::UserRole, qs("pack-version:" + release.id));
      item->setData(0, Qt::AccessibleTextRole, qs(is_installed ? label : "Choose " + release.name));
      // The installed release is shown for orientation; choosing it would change nothing.
      if (is_installed) item->setFlags(Qt::NoItemFlags);
      item->setForeground(1, kMutedText);
      item->setForeground(2, kMutedText);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      versions_->addTopLevelItem(item);
    }
    refit = true;
  }
  if (refit) fit_version_columns();
  versions_->setEnabled(!busy);
  // choose_version refuses the installed release, but one chosen earlier can become the installed
  // one. The choice is then dropped, so drawing can change the page state here.
  if (state().selected_version && *state().selected_version < releases.size() &&
      releases[*state().selected_version].id == installed)
    state().selected_version.reset();
  // -1 stands for no choice and leads to a cleared selection. Setting the current item does not
  // emit the click or activation signals, so this cannot call choose_version again.
  const int row = state().selected_version ? static_cast<int>(*state().selected_version) : -1;
  if (row >= 0 && row < versions_->topLevelItemCount())
    versions_->setCurrentItem(versions_->topLevelItem(row));
  else
    versions_->clearSelection();
}

}  // namespace vantor::ui::modpacks
