#pragma once

// The content browser's result list: a list view draws only the rows in view, so a search
// that has loaded many pages scrolls as smoothly as one page.

#include <QAbstractListModel>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "ui/content/content_state.h"

namespace vantor::ui::content {

// A result's card in the theme's colours: the window's surface lifted a little, outlined in the
// button colour; the open project tinted, and it or a focused row outlined, in the highlight.
struct CardColours {
  QColor fill, outline;
};
CardColours card_colours(const QPalette& palette, bool previewed, bool highlighted);

// Tests and the probe read rows by their project id.
inline constexpr int kProjectIdRole = Qt::UserRole + 1;
// Whether the row's project is in the download queue.
inline constexpr int kQueuedRole = Qt::UserRole + 2;
// Whether the row's project is the previewed one.
inline constexpr int kPreviewedRole = Qt::UserRole + 3;

// A row's texts as the list shows them, converted from the result once per reload rather than
// at every paint.
struct CatalogRowText {
  QString project_id;
  QString title;
  // "{author} · {description}"
  QString below;
};

// One row per loaded result of `state`.
class CatalogResultsModel final : public QAbstractListModel {
 public:
  CatalogResultsModel(const ContentPageState& state, QObject* parent);
  // After the result list changed; rows already shown that are still there are kept.
  void reload();
  // After the queue or the previewed project changed: the marks of every row.
  void refresh_marks();
  int rowCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const CatalogHit* hit(int row) const;
  const CatalogRowText* text(int row) const;

 private:
  const ContentPageState& state_;
  int rows_ = 0;
  std::vector<CatalogRowText> texts_;
};

// Icon (none with a side of 0), queue mark and title on the first line; "{author} ·
// {description}" below; in the theme's colours.
class CatalogHitDelegate final : public QStyledItemDelegate {
 public:
  CatalogHitDelegate(int icon_side, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The card behind a row, drawn once per size and look: stroking its antialiased outline
  // costs more than everything else in a row.
  struct Card {
    QSize size;
    qreal ratio;
    bool previewed;
    bool highlighted;
    qint64 palette;
    QPixmap picture;
  };
  const QPixmap& card(QSize size, qreal ratio, bool previewed, bool highlighted,
                      const QPalette& palette) const;
  const QPixmap& placeholder() const;
  void use_font(const QFont& font) const;

  // The icon's side as drawn: `icon_side_` is at scale 1 and grows with the interface scale.
  int side() const;

  int icon_side_;
  mutable std::vector<Card> cards_;
  mutable QPixmap placeholder_;
  mutable qreal placeholder_ratio_ = 0;
  mutable int placeholder_side_ = 0;
  // The title font and metrics follow the view's font; rebuilt only when that changes.
  mutable QFont base_font_;
  mutable QFont title_font_;
  mutable std::optional<QFontMetrics> title_metrics_;
};

}  // namespace vantor::ui::content
