#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/content/content_page.h"
#include "ui/content/content_widgets.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

void ContentPage::build_norvale_report(QVBoxLayout* installed_column) {
  // The companion check's report, as sent, in a plain-text block it cannot break out of.
  norvale_updates_ = new QFrame(installed_);
  norvale_updates_->setObjectName("content-norvale-updates");
  style_info_alert(*norvale_updates_);
  auto* norvale_column = new QVBoxLayout(norvale_updates_);
  norvale_output_ = new ReadmeView(norvale_updates_);
  norvale_output_->setObjectName("norvale-update-output");
  norvale_output_->setAccessibleName("Norvale update check");
  norvale_output_->setOpenLinks(false);
  norvale_output_->setFrameShape(QFrame::NoFrame);
  norvale_output_->setMaximumHeight(160);
  // The report keeps its own height when the table below is empty or hidden.
  norvale_updates_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  norvale_output_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  norvale_column->addWidget(norvale_output_);
  norvale_update_ = make_button(norvale_updates_, "content-norvale-update",
                                "Update enabled content", "refresh-cw");
  connect(norvale_update_, &QPushButton::clicked, this, [this] {
    if (!idle()) return;
    state_.norvale_update_confirmation_open = true;
    render();
  });
  norvale_column->addWidget(norvale_update_, 0, Qt::AlignLeft);
  installed_column->addWidget(norvale_updates_);
}

void ContentPage::build_norvale_confirmation(QVBoxLayout* installed_column) {
  norvale_confirm_ = new QFrame(installed_);
  norvale_confirm_->setObjectName("content-norvale-update-confirmation");
  style_info_alert(*norvale_confirm_);
  auto* norvale_row = new QHBoxLayout(norvale_confirm_);
  auto* norvale_question = plain_label(norvale_confirm_, "content-norvale-update-question", true);
  norvale_question->setText("Update enabled content to the latest compatible releases?");
  auto* norvale_cancel = make_button(norvale_confirm_, "content-cancel-norvale-update", "Cancel");
  connect(norvale_cancel, &QPushButton::clicked, this, [this] {
    state_.norvale_update_confirmation_open = false;
    render();
  });
  norvale_confirm_update_ =
      make_button(norvale_confirm_, "content-confirm-norvale-update", "Update content");
  connect(norvale_confirm_update_, &QPushButton::clicked, this,
          [this] { start_norvale_content_update(); });
  norvale_row->addWidget(norvale_question, 1);
  norvale_row->addWidget(norvale_cancel);
  norvale_row->addWidget(norvale_confirm_update_);
  installed_column->addWidget(norvale_confirm_);
}

void ContentPage::start_norvale_content_update() {
  auto dir = data_dir();
  if (!dir || !state_.target || !state_.target->runtime.is_norvale() || !state_.provider_usable() ||
      !content_operation_allowed())
    return;
  // The update starts now (the checks above are the ones it would refuse on), and the
  // confirmation closes with it; a fast worker may even have ended by the next line.
  state_.norvale_update_confirmation_open = false;
  begin_content_operation("Updating Norvale content…", true,
                          norvale_update_work(work_instance(*dir, *state_.target)));
  render();
}

void ContentPage::render_norvale_report(bool actions) {
  norvale_updates_->setVisible(state_.norvale_update_output.has_value());
  if (state_.norvale_update_output && norvale_output_built_ != state_.updates_generation) {
    norvale_output_built_ = state_.updates_generation;
    norvale_output_->setMarkdown(qs(norvale_update_markdown(*state_.norvale_update_output)));
  }
  set_enabled(norvale_update_, actions, "Wait for the current operation to finish.");
}

void ContentPage::render_norvale_confirmation() {
  norvale_confirm_->setVisible(state_.norvale_update_confirmation_open);
  set_enabled(norvale_confirm_update_, idle(), "Wait for the current operation to finish.");
}

}  // namespace vantor::ui::content
