#pragma once

// The companion's own content on the content page: the report of its update check, the
// confirmation of an update of the instance's catalog content, and that update.

#include <QObject>
#include <cstdint>

class QPushButton;
class QTextBrowser;
class QWidget;

namespace vantor::ui::content {

class PageHost;
struct ContentPageState;

class CompanionContent final : public QObject {
 public:
  CompanionContent(PageHost& host, QObject* parent);

  // The report block and the confirmation, built for the installed table to place.
  QWidget* build_report(QWidget* parent);
  QWidget* build_confirmation(QWidget* parent);

  // The confirmed update of the instance's catalog content.
  void start_update();
  // `actions`: whether the page takes actions now.
  void render_report(bool actions);
  void render_confirmation();

 private:
  PageHost& host_;
  ContentPageState& state_;
  QWidget* updates_ = nullptr;
  QTextBrowser* output_ = nullptr;
  uint64_t output_built_ = ~0ull;
  QPushButton* update_ = nullptr;
  QWidget* confirm_ = nullptr;
  QPushButton* confirm_update_ = nullptr;
};

}  // namespace vantor::ui::content
