#pragma once

// The content browser's result list: a list view draws only the rows in view, so a search
// that has loaded many pages scrolls as smoothly as one page.

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "ui/content/content_state.h"

namespace vantor::ui::content {

// Tests and the probe read rows by their project id.
inline constexpr int kProjectIdRole = Qt::UserRole + 1;
// Whether the row's project is in the download queue.
inline constexpr int kQueuedRole = Qt::UserRole + 2;
// Whether the row's project is the previewed one.
inline constexpr int kPreviewedRole = Qt::UserRole + 3;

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

 private:
  const ContentPageState& state_;
  int rows_ = 0;
};

// Icon, queue mark and title on the first line; "{author} · {description}" below.
class CatalogHitDelegate final : public QStyledItemDelegate {
 public:
  CatalogHitDelegate(int icon_side, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int icon_side_;
};

}  // namespace vantor::ui::content
