#include "ui/instance_frame.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/launcher.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {
constexpr int kSectionsWidthRem = 9;

const char* const kHelpTitle = "Instance editor";
const char* const kHelpParagraphs[] = {
    "Choose a section on the left. Save changes or apply a version before closing the editor.",
    "Download content from its section, choose a release, then review the files before "
    "installation.",
    "Ctrl/Cmd+F focuses search. Escape returns from a project or closes the editor. Closing the "
    "editor keeps a running game open.",
};
}  // namespace

QPushButton* render_instance_section_button(Launcher& view, const InstanceSectionInfo& info,
                                            QWidget* parent) {
  auto* button = new QPushButton(launcher_icon(info.icon), QString::fromUtf8(info.label.data(),
                                                                     info.label.size()),
                                 parent);
  button->setObjectName(QString::fromUtf8(info.id.data(), info.id.size()));
  button->setAccessibleName(button->text());
  button->setCheckable(true);
  button->setFlat(true);
  button->setStyleSheet(
      "QPushButton { text-align: left; padding: 5px 6px; border-radius: 5px; }"
      " QPushButton:checked { background-color: #2a3f35; color: #ffffff; }");
  const InstanceSection section = info.section;
  QObject::connect(button, &QPushButton::clicked, button, [&view, section, button] {
    // The check state follows the view, never the click itself.
    button->setChecked(view.active_section() == section);
    if (auto instance = view.page_instance()) view.open_instance_section(*instance, section);
  });
  return button;
}

InstanceFrame::InstanceFrame(Launcher& view, QWidget* body, QWidget* parent)
    : QWidget(parent), view_(view) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  row_ = new QHBoxLayout();
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  outer->addLayout(row_, 1);
  row_->addWidget(body, 1);
}

void InstanceFrame::ensure_built() {
  if (sections_) return;
  auto* outer = static_cast<QVBoxLayout*>(layout());
  sections_ = new QWidget(this);
  sections_->setObjectName("instance-sections");
  sections_->setAccessibleName("Instance sections");
  auto* list = new QVBoxLayout(sections_);
  // Narrow margins: the column is 9 rem and "Resource Packs" must fit in it.
  list->setContentsMargins(4, 8, 4, 8);
  list->setSpacing(2);
  for (const InstanceSectionInfo& info : instance_sections()) {
    QPushButton* button = render_instance_section_button(view_, info, sections_);
    buttons_[static_cast<size_t>(info.section)] = button;
    list->addWidget(button);
  }
  list->addStretch(1);
  row_->insertWidget(0, sections_);
  footer_ = new QWidget(this);
  footer_->setObjectName("instance-footer");
  auto* bar = new QHBoxLayout(footer_);
  bar->setContentsMargins(10, 6, 10, 8);
  help_ = new QPushButton(launcher_icon("circle-help"), "Help", footer_);
  help_->setObjectName("instance-help");
  help_->setCheckable(true);
  help_popover_ = new QFrame(this, Qt::Popup);
  help_popover_->setObjectName("instance-help-popover");
  help_popover_->setFrameShape(QFrame::StyledPanel);
  auto* help_layout = new QVBoxLayout(help_popover_);
  auto* help_title = new QLabel(kHelpTitle, help_popover_);
  style_semibold(*help_title);
  help_layout->addWidget(help_title);
  for (const char* paragraph : kHelpParagraphs) {
    auto* label = new QLabel(paragraph, help_popover_);
    label->setWordWrap(true);
    label->setMinimumWidth(320);
    help_layout->addWidget(label);
  }
  connect(help_, &QPushButton::clicked, this, [this](bool open) {
    if (!open) {
      help_popover_->hide();
      return;
    }
    help_popover_->adjustSize();
    help_popover_->move(mapToGlobal(help_place(help_popover_->size())));
    help_popover_->show();
  });
  bar->addWidget(help_);

  status_ = new QLabel(footer_);
  status_->setObjectName("instance-status");
  set_font_px(*status_, 12);
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  bar->addWidget(status_);
  bar->addStretch(1);

  launch_ = new QPushButton(launcher_icon("play"), "Launch", footer_);
  launch_->setObjectName("instance-nav-play");
  connect(launch_, &QPushButton::clicked, this, [this] {
    if (auto instance = view_.page_instance()) view_.request_instance_play(*instance, true);
  });
  kill_ = new QPushButton(launcher_icon("square"), "Kill", footer_);
  kill_->setObjectName("instance-kill");
  connect(kill_, &QPushButton::clicked, this, [this] {
    auto job = view_.session().job();
    auto instance = view_.page_instance();
    if (job && instance && job->instance == *instance && job->phase == ls::kJobRunning)
      view_.stop_instance_job();
  });
  close_ = new QPushButton(launcher_icon("x"), "Close", footer_);
  connect(close_, &QPushButton::clicked, this, [this] { view_.close_instance_editor(); });
  bar->addWidget(launch_);
  bar->addWidget(kill_);
  bar->addWidget(close_);
  outer->addWidget(footer_);
}

QPoint InstanceFrame::help_place(QSize size) const {
  const QPoint above_help = help_->mapTo(this, QPoint(0, -size.height() - 4));
  std::vector<QRect> buttons;
  for (const QAbstractButton* button : findChildren<QAbstractButton*>())
    if (button != help_ && button->isVisibleTo(this))
      buttons.emplace_back(button->mapTo(this, QPoint(0, 0)), button->size());
  const auto covered = [&](QPoint at) {
    const QRect place(at, size);
    if (!rect().contains(place)) return buttons.size() + 1;
    return static_cast<size_t>(std::count_if(buttons.begin(), buttons.end(),
                                             [&](const QRect& b) { return b.intersects(place); }));
  };
  // Nearest the Help button first: up the left edge, then up the right edge. Where every place
  // covers a button (a small window at a large scale), the one covering fewest.
  const int right = width() - size.width() - above_help.x();
  QPoint best = above_help;
  size_t fewest = covered(above_help);
  for (const int x : {above_help.x(), right})
    for (int y = above_help.y(); y >= 0 && fewest > 0; y -= 4)
      if (const size_t count = covered(QPoint(x, y)); count < fewest) {
        fewest = count;
        best = QPoint(x, y);
      }
  return best;
}

QString InstanceFrame::status_text() const {
  const auto instance = view_.page_instance();
  const auto job = view_.session().job();
  const bool active = instance && job && job->instance == *instance && job->active();
  if (active && job->cancel && job->cancel->is_cancelled()) return "Stopping…";
  if (active && job->phase == ls::kJobRunning) return "Running";
  if (active) return "Preparing…";
  if (view_.content_operation_running || view_.editor_instance_busy()) return "Working…";
  return {};
}

void InstanceFrame::sync(bool framed) {
  // The frame is built when an instance page first needs it: the library window starts on a
  // page without it, and its buttons cost about as much to lay out as the library itself.
  if (!framed) {
    if (sections_) {
      sections_->hide();
      footer_->hide();
      help_popover_->hide();
    }
    return;
  }
  ensure_built();
  sections_->show();
  footer_->show();
  sections_->setFixedWidth(static_cast<int>(kSectionsWidthRem * view_.rem_px()));
  const auto active = view_.active_section();
  for (QPushButton* button : buttons_) button->setChecked(false);
  if (active) buttons_[static_cast<size_t>(*active)]->setChecked(true);

  Session& session = view_.session();
  const auto instance = view_.page_instance();
  const auto job = session.job();
  const bool busy = view_.content_operation_running || view_.editor_instance_busy();
  status_->setText(status_text());
  launch_->setEnabled(!session.instance_operation_running() &&
                      !session.instance_being_created() && !session.content_operation_running() &&
                      !session.job_active() && !session.read_only());
  const bool running_here = instance && job && job->instance == *instance &&
                            job->phase == ls::kJobRunning;
  kill_->setEnabled(running_here && !(job->cancel && job->cancel->is_cancelled()));
  close_->setObjectName(view_.page().tag == PageTag::InstanceEditor ? "back-to-library" : "back");
  close_->setEnabled(!busy);
  if (!help_popover_->isVisible()) help_->setChecked(false);
}

}  // namespace vantor::ui
