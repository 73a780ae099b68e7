/*
 * Supplies the catalog's result rows to a list view and paints each as a card. The model reads the
 * page state's results through a reference but counts its rows itself, so the state may change
 * first and reload() then tells the view inside the matching insert or reset calls.
 * refresh_marks() serves changes that leave the rows alone. The delegate takes the hit and its
 * converted texts straight from the model and asks the two marks through roles. Pictures and fonts
 * it needs again sit in mutable members, since painting is const.
 */
#include "ui/content/picker/catalog_list.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "ui/content/preview_image.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace {
constexpr int kPadding = 8;
constexpr int kLineGap = 2;

// Moves the red, green and blue of `under` the share `amount` of the way to `over`: 0 gives
// `under`, 1 gives `over`, and at 0.5 a channel of 0.2 under 0.6 becomes 0.4. Alpha is not carried
// over, so the result is opaque.
QColor blend(const QColor& under, const QColor& over, qreal amount) {
  return QColor::fromRgbF(under.redF() + (over.redF() - under.redF()) * amount,
                          under.greenF() + (over.greenF() - under.greenF()) * amount,
                          under.blueF() + (over.blueF() - under.blueF()) * amount);
}

}  // namespace

CardColours card_colours(const QPalette& palette, bool previewed, bool highlighted) {
  const QColor surface =
      blend(palette.color(QPalette::Window), palette.color(QPalette::Button), 0.5);
  const QColor accent = palette.color(QPalette::Highlight);
  return {previewed ? blend(surface, accent, 0.18) : surface,
          highlighted ? accent : palette.color(QPalette::Button).lighter(125)};
}

CatalogResultsModel::CatalogResultsModel(const ContentPageState& state, QObject* parent)
    : QAbstractListModel(parent), state_(state) {}

// Until this runs, `rows_` is the count the view was last told and may differ from the size of the
// results.
void CatalogResultsModel::reload() {
  const int now = static_cast<int>(state_.results.size());
  // Every row is converted again, not only the appended ones: a new search that brings more
  // rows than the last one also arrives here as an append.
  const auto convert = [this] {
    texts_.clear();
    texts_.reserve(state_.results.size());
    for (const CatalogHit& hit : state_.results)
      texts_.push_back({qs(hit.project_id), qs(hit.title),
                        qs(fmt::format("{} · {}", hit.author, hit.description))});
  };
  // Further pages only append: the rows in view stay where they are.
  if (now > rows_ && rows_ > 0) {
    // The last row counts in: going from 20 rows to 40 announces 20 to 39. Texts and `rows_` have
    // to change between the begin and end calls, or the view would ask for rows the model does not
    // have yet.
    beginInsertRows({}, rows_, now - 1);
    convert();
    rows_ = now;
    endInsertRows();
    // The insert speaks only of the new rows; the earlier ones may hold other texts by now and
    // must be announced too.
    refresh_marks();
    return;
  }
  // Taken by a first fill and by a list that became empty, shorter or stayed as long. The view
  // loses its current row here.
  beginResetModel();
  convert();
  rows_ = now;
  endResetModel();
}

void CatalogResultsModel::refresh_marks() {
  // Without rows there is no valid last index to name. No roles are given, which Qt reads as all
  // of them having changed.
  if (rows_ > 0) emit dataChanged(index(0), index(rows_ - 1));
}

int CatalogResultsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : rows_;
}

const CatalogHit* CatalogResultsModel::hit(int row) const {
  // Both bounds are needed, because the results can shrink before reload() lowers `rows_`.
  if (row < 0 || row >= rows_ || static_cast<size_t>(row) >= state_.results.size()) return nullptr;
  return &state_.results[static_cast<size_t>(row)];
}

const CatalogRowText* CatalogResultsModel::text(int row) const {
  if (row < 0 || row >= rows_ || static_cast<size_t>(row) >= texts_.size()) return nullptr;
  return &texts_[static_cast<size_t>(row)];
}

QVariant CatalogResultsModel::data(const QModelIndex& index, int role) const {
  // The marks are worked out from the live state at each call, not stored, so a repaint is enough
  // to bring them up to date.
  const CatalogHit* row = hit(index.row());
  const CatalogRowText* text = this->text(index.row());
  if (!row || !text) return {};
  switch (role) {
    case Qt::DisplayRole:
      return text->title;
    case Qt::ToolTipRole:
      return plain_tooltip(qs(row->title + "\n" + row->description));
    case Qt::AccessibleTextRole:
      return state_.picker.queue.contains(row->project_id)
                 ? text->title + QStringLiteral(", selected for download")
                 : text->title;
    case kProjectIdRole:
      return text->project_id;
    case kQueuedRole:
      return state_.picker.queue.contains(row->project_id);
    case kPreviewedRole:
      return state_.project && state_.project->project.id == row->project_id;
  }
  return {};
}

CatalogHitDelegate::CatalogHitDelegate(int icon_side, QObject* parent)
    : QStyledItemDelegate(parent), icon_side_(icon_side) {}

int CatalogHitDelegate::side() const { return icon_side_ > 0 ? scaled_font_px(icon_side_) : 0; }

QSize CatalogHitDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Two text lines or the icon, whichever is taller, plus padding; the last 4 pixels are the 2
  // above and 2 below the card that paint() leaves free. A 16 pixel font and a 32 pixel icon give
  // max(32, 34) + 16 + 4 = 54.
  const int text = option.fontMetrics.height() * 2 + kLineGap;
  return {option.rect.width(), std::max(side(), text) + 2 * kPadding + 4};
}

// The returned reference points into `cards_`, so it holds only until the next call, which may
// clear or grow the vector.
const QPixmap& CatalogHitDelegate::card(QSize size, qreal ratio, bool previewed, bool highlighted,
                                        const QPalette& palette) const {
  for (const Card& known : cards_)
    if (known.size == size && known.ratio == ratio && known.previewed == previewed &&
        known.highlighted == highlighted && known.palette == palette.cacheKey())
      return known.picture;
  // A resized list leaves the old sizes unused.
  if (!cards_.empty() && cards_.front().size != size) cards_.clear();
  // `size` is in logical pixels: 300 by 50 at a ratio of 2 needs a 600 by 100 pixmap, which is
  // then still drawn on in logical coordinates.
  QPixmap picture(size * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  // Half a pixel inwards, so that the one pixel outline lies wholly inside the picture instead of
  // being cut at its edges.
  outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const CardColours colours = card_colours(palette, previewed, highlighted);
  painter.fillPath(outline, colours.fill);
  painter.setPen(QPen(colours.outline, 1));
  painter.drawPath(outline);
  painter.end();
  cards_.push_back({size, ratio, previewed, highlighted, palette.cacheKey(), std::move(picture)});
  return cards_.back().picture;
}

const QPixmap& CatalogHitDelegate::placeholder() const {
  const qreal ratio = qApp->devicePixelRatio();
  const int side = this->side();
  if (placeholder_.isNull() || placeholder_ratio_ != ratio || placeholder_side_ != side) {
    placeholder_ = launcher_icon("package", kMutedText).pixmap(side, side);
    placeholder_ratio_ = ratio;
    placeholder_side_ = side;
  }
  return placeholder_;
}

void CatalogHitDelegate::use_font(const QFont& font) const {
  // The empty optional also marks that nothing has been built yet, as a default font could equal
  // the first one passed in.
  if (title_metrics_ && font == base_font_) return;
  base_font_ = font;
  title_font_ = font;
  title_font_.setWeight(QFont::DemiBold);
  title_metrics_.emplace(title_font_);
}

void CatalogHitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // Only an index that comes directly from this model is painted; with a proxy model in between
  // the cast yields null.
  const auto* model = dynamic_cast<const CatalogResultsModel*>(index.model());
  const CatalogHit* hit = model ? model->hit(index.row()) : nullptr;
  const CatalogRowText* text = model ? model->text(index.row()) : nullptr;
  if (!hit || !text) return;
  const bool previewed = index.data(kPreviewedRole).toBool();
  const bool queued = index.data(kQueuedRole).toBool();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect card = option.rect.adjusted(0, 2, -1, -2);
  const bool focused = option.state & QStyle::State_HasFocus;
  painter->drawPixmap(card.topLeft(), this->card(card.size(), painter->device()->devicePixelRatio(),
                                                 previewed, previewed || focused, option.palette));

  const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const int side = this->side();
  const QRect icon(inner.left(), inner.top() + (inner.height() - side) / 2, side, side);
  const QPixmap* picture = nullptr;
  // A list without icons (the result column beside an open project) starts its texts at once.
  const bool icons = side > 0;
  if (icons && hit->icon_url) {
    // The view repaints the row once the picture has arrived or failed.
    auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The picture can arrive after the list is gone; the guarded pointer is null by then and the
    // callback does nothing.
    QPointer<QWidget> viewport(view ? view->viewport() : nullptr);
    picture = cached_preview(*hit->icon_url, side, viewport.data(), [viewport] {
      if (viewport) viewport->update();
    });
  }
  if (icons) {
    const QPixmap& shown = picture ? *picture : placeholder();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(icon), 4, 4);
    painter->setClipPath(clip);
    // The longer side fills the icon and the other is centred: a 64 by 32 picture in a 32 pixel
    // icon is drawn 32 by 16, 8 pixels down.
    const QSize fitted = shown.size().scaled(icon.size(), Qt::KeepAspectRatio);
    painter->drawPixmap(QRect(icon.topLeft() + QPoint((icon.width() - fitted.width()) / 2,
                                                      (icon.height() - fitted.height()) / 2),
                              fitted),
                        shown);
    // The texts lie outside the icon and would be clipped away.
    painter->setClipping(false);
  }
  const int text_left = icons ? icon.right() + 1 + kPadding : inner.left();
  int left = text_left;
  const QFontMetrics& metrics = option.fontMetrics;
  const int line = metrics.height();
  const int top = inner.top() + (inner.height() - (2 * line + kLineGap)) / 2;
  if (queued) {
    // The queue mark: a tick before the title.
    const QRect mark(left, top + (line - 14) / 2, 14, 14);
    painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2, Qt::SolidLine, Qt::RoundCap,
                         Qt::RoundJoin));
    painter->drawPolyline(QPolygon({mark.topLeft() + QPoint(2, 7), mark.topLeft() + QPoint(6, 11),
                                    mark.topLeft() + QPoint(12, 3)}));
    // The tick shifts only the title, by 14 + 6 pixels; the line below keeps starting at
    // `text_left`.
    left = mark.right() + 1 + 6;
  }
  // Has to come before the title is drawn, since it fills the font and metrics used there.
  use_font(option.font);
  painter->setFont(title_font_);
  painter->setPen(option.palette.color(QPalette::Text));
  const int width = inner.right() + 1 - left;
  painter->drawText(QRect(left, top, width, line), Qt::AlignLeft | Qt::AlignVCenter,
                    title_metrics_->elidedText(text->title, Qt::ElideRight, width));
  painter->setFont(option.font);
  painter->setPen(kMutedText);
  const int below_left = text_left;
  const int below_width = inner.right() + 1 - below_left;
  painter->drawText(QRect(below_left, top + line + kLineGap, below_width, line),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(text->below, Qt::ElideRight, below_width));
  painter->restore();
}

}  // namespace vantor::ui::content
