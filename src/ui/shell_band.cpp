#include "ui/shell_band.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace {

constexpr int kTitleIconPx = 18;
constexpr const char* kFinishingText = "Finishing before closing…";
// Above and below a banner row in the band.
constexpr int kBannerPad = 4;
// An alert's padding and border above and below its line (the alert style sheets).
constexpr int kAlertChrome = 14;

}  // namespace

ShellBand::ShellBand(QWidget* parent) : QWidget(parent) {
  setObjectName("banner-band");
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  title_row_ = new QWidget(this);
  auto* title_layout = new QHBoxLayout(title_row_);
  title_layout->setContentsMargins(14, 8, 10, 8);
  title_icon_ = new QLabel(title_row_);
  // The title holds the instance's name, which may be longer than the window is wide.
  title_label_ = new ElidedLabel(title_row_);
  title_label_->setObjectName("instance-window-title");
  style_semibold(*title_label_);
  title_layout->addWidget(title_icon_);
  title_layout->addWidget(title_label_, 1);
  stack_->addWidget(title_row_);
  blank_ = new QWidget(this);
  stack_->addWidget(blank_);

  banners_ = new QWidget(this);
  banners_->setObjectName("banners");
  auto* strip = new QHBoxLayout(banners_);
  strip->setContentsMargins(12, kBannerPad, 10, kBannerPad);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  strip->addLayout(column, 1);
  stack_->addWidget(banners_);
  // Shows the next of several banners; one shows at a time.
  next_ = new QToolButton(banners_);
  next_->setObjectName("next-banner");
  next_->setToolTip("Next message");
  next_->setAccessibleName("Next message");
  strip->addWidget(next_);
  connect(next_, &QToolButton::clicked, this, [this] {
    for (size_t step = 1; step <= rows_.size(); ++step) {
      const size_t next = (shown_ + step) % rows_.size();
      if (active_[next]) {
        shown_ = next;
        break;
      }
    }
    emit changed();
  });
  // A banner row: its alert, cut to one line (the whole text in its tooltip), the buttons
  // beside it, and a close button that puts the banner away until its text changes.
  const auto banner_row = [&](size_t index, const char* id, const char* dismiss_id,
                              const QString& dismiss_name, bool error) {
    QWidget* row = rows_[index] = new QWidget(banners_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = labels_[index] = new ElidedLabel(row);
    label->setObjectName(id);
    if (error)
      style_error_alert(*label);
    else
      style_info_alert(*label);
    layout->addWidget(label, 1);
    QPushButton* dismiss = nullptr;
    if (dismiss_id) {
      dismiss = make_button(row, dismiss_id, {}, "x");
      dismiss->setToolTip(dismiss_name);
      dismiss->setAccessibleName(dismiss_name);
      layout->addWidget(dismiss);
    }
    column->addWidget(row);
    return std::pair{layout, dismiss};
  };

  auto [launch_layout, dismiss_failure] =
      banner_row(0, "launch-error", "dismiss-launch-error", "Dismiss", true);
  auto* view_failed_console = make_button(rows_[0], "view-failed-console", "Open Console");
  connect(view_failed_console, &QPushButton::clicked, this, &ShellBand::open_console_clicked);
  launch_layout->insertWidget(1, view_failed_console);
  connect(dismiss_failure, &QPushButton::clicked, this, [this] {
    dismissed_failure_ = labels_[0]->text();
    emit changed();
  });

  auto [state_layout, dismiss_state] =
      banner_row(1, "state-error", "dismiss-state-error", "Dismiss", true);
  retry_save_ = make_button(rows_[1], "retry-save", "Retry save");
  connect(retry_save_, &QPushButton::clicked, this, &ShellBand::retry_save_clicked);
  state_layout->insertWidget(1, retry_save_);
  connect(dismiss_state, &QPushButton::clicked, this, [this] {
    dismissed_status_ = labels_[1]->text();
    emit changed();
  });

  auto [notice_layout, dismiss_notice] =
      banner_row(2, "view-error", "dismiss-notice", "Dismiss notice", true);
  (void)notice_layout;
  connect(dismiss_notice, &QPushButton::clicked, this, &ShellBand::notice_dismissed);

  auto [close_layout, no_dismiss] = banner_row(3, "close-notice-text", nullptr, {}, false);
  (void)no_dismiss;
  rows_[3]->setObjectName("close-notice");
  auto* cancel_work = make_button(rows_[3], "cancel-pending-work", "Cancel work");
  connect(cancel_work, &QPushButton::clicked, this, &ShellBand::cancel_work_clicked);
  auto* keep_open = make_button(rows_[3], "keep-window-open", "Keep open");
  connect(keep_open, &QPushButton::clicked, this, &ShellBand::keep_open_clicked);
  close_layout->addWidget(cancel_work);
  close_layout->addWidget(keep_open);
  for (QWidget* row : rows_) row->hide();
}

void ShellBand::sync(const BandContent& content, double scale) {
  // The title's mark keeps its size beside the scaled name.
  if (icon_scale_ != scale) {
    icon_scale_ = scale;
    const int box = static_cast<int>(std::lround(kTitleIconPx * scale));
    title_icon_->setPixmap(launcher_icon("box").pixmap(box, box));
  }
  title_label_->setText(content.title);

  // A banner put away stays away until its text changes.
  const QString failure_text = content.launch_failure.value_or(QString());
  if (dismissed_failure_ && *dismissed_failure_ != failure_text) dismissed_failure_.reset();
  const QString status_text = content.status.value_or(QString());
  if (dismissed_status_ && *dismissed_status_ != status_text) dismissed_status_.reset();
  retry_save_->setVisible(content.retry_save);
  const std::array<bool, kBannerCount> active = {
      content.launch_failure.has_value() && !dismissed_failure_,
      content.status.has_value() && !dismissed_status_, content.notice.has_value(),
      content.close_pending};
  const std::array<QString, kBannerCount> texts = {
      failure_text, status_text, content.notice.value_or(QString()),
      content.close_pending ? QString(kFinishingText) : QString()};
  // One banner shows at a time: the one that came or changed last, else the first of those
  // left; the others are a click on "next" away.
  size_t count = 0;
  for (size_t i = 0; i < kBannerCount; ++i) {
    if (!active[i]) continue;
    ++count;
    if (!active_[i] || labels_[i]->text() != texts[i]) shown_ = i;
    if (labels_[i]->text() != texts[i]) labels_[i]->setText(texts[i]);
  }
  active_ = active;
  if (count > 0 && !active[shown_])
    shown_ = static_cast<size_t>(std::find(active.begin(), active.end(), true) - active.begin());
  for (size_t i = 0; i < kBannerCount; ++i) rows_[i]->setVisible(count > 0 && i == shown_);
  if (count > 1) {
    const auto place = std::count(active.begin(), active.begin() + shown_ + 1, true);
    next_->setText(QStringLiteral("%1 of %2").arg(place).arg(count));
  }
  next_->setVisible(count > 1);
  QWidget* page = count > 0 ? banners_ : content.top_bar ? blank_ : title_row_;
  if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);
  // The band is as tall as the taller of a banner row and the title row at this scale, and
  // no taller: its height follows the scale alone, never what it shows.
  const int alert = labels_[0]->fontMetrics().height() + kAlertChrome;
  const int row = std::max(alert, retry_save_->sizeHint().height()) + 2 * kBannerPad;
  setFixedHeight(std::max(row, title_row_->sizeHint().height()));
}

}  // namespace vantor::ui
