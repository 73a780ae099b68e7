#pragma once

// The band of a launcher window under its bar: the title row of an instance window, and the
// banners (a launch failure, the launcher state's error, the view's notice, the close notice).
// Its height follows the interface scale alone, whether a banner shows or not, so a banner
// that comes and goes moves nothing of the page under the pointer and covers none of it. In a
// window with a title row the banners stand in for the title while they show; under the top
// bar the band is empty without one. One banner shows at a time, the newest; "n of m" brings
// the others.

#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace vantor::ui {

// What the band shows on one render; an empty text is a banner not shown.
struct BandContent {
  // The window title, for the title row.
  QString title;
  // The top bar shows the title instead: no title row under it.
  bool top_bar = false;
  std::optional<QString> launch_failure;
  std::optional<QString> status;
  // "Retry save" beside the status.
  bool retry_save = false;
  std::optional<QString> notice;
  bool close_pending = false;
};

class ShellBand final : public QWidget {
  Q_OBJECT
 public:
  explicit ShellBand(QWidget* parent = nullptr);

  // Brings the band in line with `content` at the interface scale `scale`.
  void sync(const BandContent& content, double scale);
  // The status banner was put away and its text has not changed since.
  bool status_dismissed() const { return dismissed_status_.has_value(); }

 signals:
  void open_console_clicked();
  void retry_save_clicked();
  void notice_dismissed();
  void cancel_work_clicked();
  void keep_open_clicked();
  // A banner was put away or another one asked for: the band wants a render.
  void changed();

 private:
  static constexpr size_t kBannerCount = 4;

  QStackedLayout* stack_ = nullptr;
  QWidget* blank_ = nullptr;
  QWidget* title_row_ = nullptr;
  QLabel* title_icon_ = nullptr;
  QLabel* title_label_ = nullptr;
  double icon_scale_ = 0;
  QWidget* banners_ = nullptr;
  QToolButton* next_ = nullptr;
  // The rows and their alerts in their order: launch failure, state error, notice, close
  // notice.
  std::array<QWidget*, kBannerCount> rows_{};
  std::array<QLabel*, kBannerCount> labels_{};
  std::array<bool, kBannerCount> active_{};
  size_t shown_ = 0;
  QPushButton* retry_save_ = nullptr;
  std::optional<QString> dismissed_failure_;
  std::optional<QString> dismissed_status_;
};

}  // namespace vantor::ui
