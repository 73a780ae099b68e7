/*
 * Shows catalog hits as a scrollable column of rows that open their pack, or a placeholder line
 * when there are none. Each render compares its input with the copies kept from the last build and
 * returns early when they match; otherwise it empties the layout and makes new rows. A row's
 * handler passes its hit to the callback given at construction. Clearing drops the kept hits along
 * with the rows.
 */
#include "ui/modpacks/pack_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/preview_image.h"
#include "ui/modpacks/page_widgets.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

namespace ls = launcher_state;
using content::clear_layout;
using content::muted_label;
using content::plain_label;

namespace {

// A row's side margins and the space between its icon and texts.
constexpr int kRowMarginPx = 10;

// One search result: a click, Enter or Space opens its pack.
class PackRow final : public content::ActivatableRow {
 public:
  PackRow(const ls::PackHit& hit, bool selected, bool enabled, bool compact,
          std::function<void()> open, QWidget* parent)
      : ActivatableRow(std::move(open), parent) {
    setObjectName(qs("pack-result:" + hit.project_id));
    setAccessibleName(qs("Choose " + hit.title));
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    // Ids hold a colon, which a style selector cannot name: ".QFrame" is this row alone (its
    // labels are QFrames' subclasses, which the dot leaves out).
    setStyleSheet(QStringLiteral(".QFrame { border: 1px solid %1; border-radius: 6px;"
                                 " background: %2; }")
                      .arg(selected ? "#4c8bf5" : "#2f343b", selected ? "#25324a" : "#1f2328"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRowMarginPx, 6, kRowMarginPx, 6);
    row->setSpacing(kRowMarginPx);
    const int icon = scaled_font_px(kPackIconPx);
    row->addWidget(content::project_image(this, "pack-icon", hit.icon_url, QSize(icon, icon)), 0,
                   Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = bold_label(this, nullptr);
    title->setObjectName(qs("pack-title:" + hit.project_id));
    title->setText(qs(hit.title));
    text->addWidget(title);
    auto* summary = muted_label(this);
    summary->setObjectName(qs("pack-summary:" + hit.project_id));
    summary->setText(qs(hit.description));
    text->addWidget(summary);
    row->addLayout(text, 1);
    // The compact form ends here, so the title and summary take the width the author and downloads
    // would use.
    if (compact) return;
    auto* author = muted_label(this);
    author->setObjectName(qs("pack-author:" + hit.project_id));
    author->setText(qs(hit.author));
    // The column headings in PackResults are given the same 104 and 76, so change both places
    // together.
    author->setFixedWidth(scaled_font_px(104));
    row->addWidget(author, 0, Qt::AlignTop);
    auto* downloads = muted_label(this);
    downloads->setObjectName(qs("pack-downloads:" + hit.project_id));
    downloads->setText(qs(content::grouped_count(hit.downloads)));
    downloads->setAlignment(Qt::AlignRight | Qt::AlignTop);
    downloads->setFixedWidth(scaled_font_px(76));
    row->addWidget(downloads, 0, Qt::AlignTop);
  }
};

}  // namespace

// At scale 1 this is 2 * 10 + 36 = 56: the left margin, the icon, then the gap before the texts.
int pack_text_indent() { return 2 * kRowMarginPx + scaled_font_px(kPackIconPx); }

// Qt parents own the widgets, so the members are plain pointers. The layout is in place before
// setWidget, as QScrollArea expects.
PackList::PackList(QWidget* parent, const char* id, Open open) : open_(std::move(open)) {
  scroll_ = plain_scroll(parent, id);
  auto* rows = new QWidget(scroll_);
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  scroll_->setWidget(rows);
}

// The loading flag and icon size may stay as they were: an empty layout is enough to make the next
// render build again.
void PackList::clear() {
  hits_.clear();
  selected_.reset();
  clear_layout(rows_);
}

void PackList::render(const std::vector<ls::PackHit>& hits,
                      const std::optional<ls::PackHit>& selected_pack, bool loading, bool compact) {
  const std::optional<std::string> selected =
      selected_pack ? std::optional(selected_pack->project_id) : std::nullopt;
  const int icon_px = scaled_font_px(kPackIconPx);
  // A finished build leaves at least the closing stretch in the layout, so a count of zero means
  // nothing is built yet. The icon size is compared because rows fix their scaled sizes when made.
  if (rows_->count() > 0 && hits == hits_ && selected == selected_ && loading == loading_ &&
      icon_px == icon_px_)
    return;
  icon_px_ = icon_px;
  hits_ = hits;
  selected_ = selected;
  loading_ = loading;
  clear_layout(rows_);
  QWidget* parent = scroll_->widget();
  // Loading with hits already present keeps their rows, only disabled; the placeholder needs an
  // empty list.
  if (hits.empty()) {
    auto* line = plain_label(parent, "pack-results-empty");
    line->setText(loading ? "Loading modpacks\u2026" : "No matching modpacks");
    rows_->addWidget(line);
    if (!loading) {
      auto* hint = muted_label(parent, "pack-results-hint");
      hint->setText("Try another search, or import an .vantor or .mrpack archive.");
      rows_->addWidget(hint);
    }
  }
  // The handler copies the hit because the row outlives this call and the caller's vector may
  // change. With no selection, the empty optional equals no id, so no row is marked.
  for (const auto& hit : hits)
    rows_->addWidget(new PackRow(
        hit, selected == hit.project_id, !loading, compact, [this, hit] { open_(hit); }, parent));
  rows_->addStretch(1);
}

}  // namespace vantor::ui::modpacks
