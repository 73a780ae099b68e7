#include "ui/content/companion_content.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/content/content_work.h"
#include "ui/content/page_host.h"
#include "ui/model/view_workers.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

CompanionContent::CompanionContent(PageHost& host, QObject* parent)
    : QObject(parent), host_(host), state_(host.edit_state()) {}

QWidget* CompanionContent::build_report(QWidget* parent) {
  // The companion check's report, as sent, in a plain-text block it cannot break out of.
  updates_ = new QFrame(parent);
  updates_->setObjectName("content-norvale-updates");
  style_info_alert(*updates_);
  auto* column = new QVBoxLayout(updates_);
  output_ = new ReadmeView(updates_);
  output_->setObjectName("norvale-update-output");
  output_->setAccessibleName("Norvale update check");
  output_->setOpenLinks(false);
  output_->setFrameShape(QFrame::NoFrame);
  output_->setMaximumHeight(160);
  // The report keeps its own height when the table below is empty or hidden.
  updates_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  output_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  column->addWidget(output_);
  update_ = make_button(updates_, "content-norvale-update", "Update enabled content", "refresh-cw");
  connect(update_, &QPushButton::clicked, this, [this] {
    if (!host_.idle()) return;
    state_.norvale_update_confirmation_open = true;
    host_.render();
  });
  column->addWidget(update_, 0, Qt::AlignLeft);
  return updates_;
}

QWidget* CompanionContent::build_confirmation(QWidget* parent) {
  confirm_ = new QFrame(parent);
  confirm_->setObjectName("content-norvale-update-confirmation");
  style_info_alert(*confirm_);
  // The question has the whole width above its buttons, so neither squeezes the other.
  auto* column = new QVBoxLayout(confirm_);
  auto* question = plain_label(confirm_, "content-norvale-update-question", true);
  question->setText("Update enabled content to the latest compatible releases?");
  auto* cancel = make_button(confirm_, "content-cancel-norvale-update", "Cancel");
  connect(cancel, &QPushButton::clicked, this, [this] {
    state_.norvale_update_confirmation_open = false;
    host_.render();
  });
  confirm_update_ = make_button(confirm_, "content-confirm-norvale-update", "Update content");
  connect(confirm_update_, &QPushButton::clicked, this, [this] { start_update(); });
  column->addWidget(question);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(confirm_update_);
  column->addLayout(row);
  confirm_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return confirm_;
}

void CompanionContent::start_update() {
  auto dir = host_.data_dir();
  if (!dir || !state_.target || !state_.target->runtime.is_norvale() || !state_.provider_usable() ||
      !host_.content_operation_allowed())
    return;
  // The update starts now (the checks above are the ones it would refuse on), and the
  // confirmation closes with it; a fast worker may even have ended by the next line.
  state_.norvale_update_confirmation_open = false;
  host_.begin_content_operation("Updating Norvale content…", true,
                                norvale_update_work(work_instance(*dir, *state_.target)));
  host_.render();
}

void CompanionContent::render_report(bool actions) {
  updates_->setVisible(state_.norvale_update_output.has_value());
  if (state_.norvale_update_output && output_built_ != state_.updates_generation) {
    output_built_ = state_.updates_generation;
    output_->setMarkdown(qs(norvale_update_markdown(*state_.norvale_update_output)));
    // The report's lines wrap at the edge of the view instead of running past it.
    QTextCursor whole(output_->document());
    whole.select(QTextCursor::Document);
    QTextBlockFormat wrapping;
    wrapping.setNonBreakableLines(false);
    whole.mergeBlockFormat(wrapping);
  }
  // A few lines of the report always show, at every interface scale; the rest scrolls.
  const int line = output_->fontMetrics().lineSpacing();
  const int whole =
      static_cast<int>(std::ceil(output_->document()->size().height())) + 2 * output_->frameWidth();
  output_->setMinimumHeight(std::min(whole, 3 * line));
  output_->setMaximumHeight(std::clamp(whole, 3 * line, std::max(160, 7 * line)));
  set_enabled(update_, actions, "Wait for the current operation to finish.");
}

void CompanionContent::render_confirmation() {
  confirm_->setVisible(state_.norvale_update_confirmation_open);
  set_enabled(confirm_update_, host_.idle(), "Wait for the current operation to finish.");
}

}  // namespace vantor::ui::content
