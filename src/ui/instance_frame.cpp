/*
 * Puts a column of section buttons and a footer round a page body, and keeps them in line with the
 * view and its session. The constructor places only the body; the rest is built on the first
 * framed sync or by an earlier ensure_built, and its pointers stay null until then. Section,
 * Launch, Kill and Close clicks are handed to the ShellView, and the next sync reads the resulting
 * state back into the buttons. Help is handled here: a click asks help_place for a free spot,
 * which measures the text with help_height at several widths.
 */
#include "ui/instance_frame.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/session.h"
#include "ui/shell_view.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {
// Multiplied by the current rem on every framed sync, so the column follows the interface scale.
constexpr int kSectionsWidthRem = 9;
// The widths the help popover tries, widest first, and the least height of a popover that
// scrolls its text.
constexpr double kHelpWidthsRem[] = {24, 21, 18, 15};
constexpr double kHelpLeastRem = 5;
constexpr int kHelpMargin = 10;

const char* const kHelpTitle = "Instance editor";
// Three entries, not five: neighbouring literals with no comma between them join into one. Each
// entry becomes its own word-wrapped label.
const char* const kHelpParagraphs[] = {
    "Choose a section on the left. Save changes or apply a version before closing the editor.",
    "Download content from its section, choose a release, then review the files before "
    "installation.",
    "Ctrl/Cmd+F focuses search. Escape returns from a project or closes the editor. Closing the "
    "editor keeps a running game open.",
};
}  // namespace

// The button belongs to `parent`, but its click handler keeps a reference to `view`, which must
// outlive it.
QPushButton* render_instance_section_button(ShellView& view, const InstanceSectionInfo& info,
                                            QWidget* parent) {
  auto* button = new QPushButton(launcher_icon(info.icon),
                                 QString::fromUtf8(info.label.data(), info.label.size()), parent);
  button->setObjectName(QString::fromUtf8(info.id.data(), info.id.size()));
  button->setAccessibleName(button->text());
  button->setCheckable(true);
  button->setFlat(true);
  button->setStyleSheet(
      "QPushButton { text-align: left; padding: 5px 6px; border-radius: 5px; }"
      " QPushButton:checked { background-color: #2a3f35; color: #ffffff; }");
  // Copied out so that the handler holds a value and does not rely on `info` after this call
  // returns.
  const InstanceSection section = info.section;
  // Qt toggles a checkable button before it emits clicked, so a click on the active section would
  // leave it unchecked. The handler therefore restores the state first, then asks for the section.
  QObject::connect(button, &QPushButton::clicked, button, [&view, section, button] {
    // The check state follows the view, never the click itself.
    button->setChecked(view.active_section() == section);
    if (auto instance = view.page_instance()) view.open_instance_section(*instance, section);
  });
  return button;
}

InstanceFrame::InstanceFrame(ShellView& view, QWidget* body, QWidget* parent)
    : QWidget(parent), view_(view) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Kept as a member because ensure_built later inserts the section column to the left of the
  // body.
  row_ = new QHBoxLayout();
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  outer->addLayout(row_, 1);
  row_->addWidget(body, 1);
}

void InstanceFrame::ensure_built() {
  // The section column doubles as the built flag, so repeated calls return at once.
  if (sections_) return;
  // The cast holds because the constructor installs a QVBoxLayout as this widget's layout.
  auto* outer = static_cast<QVBoxLayout*>(layout());
  sections_ = new QWidget(this);
  sections_->setObjectName("instance-sections");
  sections_->setAccessibleName("Instance sections");
  auto* list = new QVBoxLayout(sections_);
  // Narrow margins: the column is 9 rem and "Resource Packs" must fit in it.
  list->setContentsMargins(3, 8, 3, 8);
  list->setSpacing(2);
  for (const InstanceSectionInfo& info : instance_sections()) {
    QPushButton* button = render_instance_section_button(view_, info, sections_);
    // Indexed by the section's enum value, not by its place in the list. sync uses the same index
    // and dereferences every slot, so instance_sections() must fill them all.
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
  // A popup is a window of its own although the frame owns it: it needs global coordinates, and Qt
  // closes it on an outside click without telling the Help button.
  help_popover_ = new QFrame(this, Qt::Popup);
  help_popover_->setObjectName("instance-help-popover");
  help_popover_->setFrameShape(QFrame::StyledPanel);
  auto* popover_layout = new QVBoxLayout(help_popover_);
  popover_layout->setContentsMargins(0, 0, 0, 0);
  // Where no free place is tall enough for the whole text, the popover is cut to the tallest
  // one and its text scrolls, so it covers no button of the page.
  help_scroll_ = new QScrollArea(help_popover_);
  help_scroll_->setObjectName("instance-help-scroll");
  help_scroll_->setWidgetResizable(true);
  help_scroll_->setFrameShape(QFrame::NoFrame);
  help_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  popover_layout->addWidget(help_scroll_);
  help_text_ = new QWidget(help_scroll_);
  auto* help_layout = new QVBoxLayout(help_text_);
  help_layout->setContentsMargins(kHelpMargin, kHelpMargin, kHelpMargin, kHelpMargin);
  auto* help_title = new QLabel(kHelpTitle, help_text_);
  style_semibold(*help_title);
  help_layout->addWidget(help_title);
  for (const char* paragraph : kHelpParagraphs) {
    auto* label = new QLabel(paragraph, help_text_);
    label->setWordWrap(true);
    help_layout->addWidget(label);
  }
  help_scroll_->setWidget(help_text_);
  connect(help_, &QPushButton::clicked, this, [this](bool open) {
    if (!open) {
      help_popover_->hide();
      return;
    }
    // Worked out afresh at each opening, since the page's controls and the frame's size may have
    // changed.
    const QRect place = help_place();
    help_popover_->setGeometry(QRect(mapToGlobal(place.topLeft()), place.size()));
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
  // The job is read again at the click: since the last sync it may have ended or given way to one
  // for another instance.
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

// The border is taken off the width before the text is wrapped and added back to the height. With
// a 1 px border, a width of 300 wraps the text at 298 and adds 2 to the result.
int InstanceFrame::help_height(int width) const {
  const int frame = 2 * help_popover_->frameWidth();
  QLayout* layout = help_text_->layout();
  layout->activate();
  return layout->heightForWidth(width - frame) + frame;
}

// Tries each width over a grid of top left corners. Needs ensure_built to have run, as it reads
// the Help button and the popover.
QRect InstanceFrame::help_place() const {
  constexpr int kGap = 4;
  const QRect help(help_->mapTo(this, QPoint(0, 0)), help_->size());
  // What the popover must leave free: the controls of the frame and its page.
  std::vector<QRect> controls;
  // The search is recursive, so it also finds the controls inside the page body. Those on hidden
  // pages are left out, as they block nothing.
  for (const QWidget* widget : findChildren<QWidget*>()) {
    const bool control =
        qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
    if (control && widget->isVisibleTo(this) && !help_popover_->isAncestorOf(widget))
      controls.push_back(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size())
                             .adjusted(-kGap, -kGap, kGap, kGap));
  }
  // How tall a popover of `width` may be with its top left corner at `at` before it meets a
  // control or the frame's bottom.
  const auto free_height = [&](QPoint at, int width) {
    // Example for a control in the popover's columns, spanning y 200 to 230 in a frame 600 high:
    // from y 100 the room is 100, from 210 it is 0, and from 240 it is 360.
    int bottom = height();
    for (const QRect& c : controls) {
      if (c.right() < at.x() || c.left() >= at.x() + width || c.bottom() < at.y()) continue;
      if (c.top() <= at.y()) return 0;
      bottom = std::min(bottom, c.top());
    }
    return bottom - at.y();
  };
  const auto distance = [&](const QRect& place) {
    // The gap on each axis is 0 where the two overlap. Gaps of 30 and 40 give 2500; the square is
    // enough because distances are only compared.
    const int dx = std::max({0, place.left() - help.right(), help.left() - place.right()});
    const int dy = std::max({0, place.top() - help.bottom(), help.top() - place.bottom()});
    return dx * dx + dy * dy;
  };
  const double rem = view_.rem_px();
  // At least 1, so a very narrow frame still gives a positive width.
  const int widest = std::max(1, width() - 2 * kGap);
  struct Choice {
    QRect place;
    int shown = -1;  // the part of the text's height it shows
    int distance = 0;
  };
  Choice whole;  // the nearest place that shows the whole text
  Choice tallest;
  for (const double width_rem : kHelpWidthsRem) {
    const int w = std::min(widest, static_cast<int>(width_rem * rem));
    const int needed = help_height(w);
    for (int y = 0; y < height(); y += kGap)
      for (int x = 0; x + w <= width(); x += 2 * kGap) {
        // Capped at the text's height, so spare room earns nothing and distance decides between
        // places that fit.
        const int room = std::min(free_height(QPoint(x, y), w), needed);
        if (room <= 0) continue;
        const QRect place(x, y, w, room);
        const int away = distance(place);
        if (room == needed && (whole.shown < 0 || away < whole.distance))
          whole = {place, room, away};
        // Kept across all widths, but used only when none of them shows the whole text.
        if (room > tallest.shown || (room == tallest.shown && away < tallest.distance))
          tallest = {place, room, away};
      }
    // Leaving here makes a wider popover win over a narrower one that would sit nearer to Help.
    if (whole.shown >= 0) return whole.place;
  }
  // At 16 px per rem the least height is 80 px. If no place was found, `shown` is still -1 and
  // this fails too.
  if (tallest.shown >= static_cast<int>(kHelpLeastRem * rem)) return tallest.place;
  // A frame too small for any free place: the whole text above Help.
  const int w = std::min(widest, static_cast<int>(kHelpWidthsRem[0] * rem));
  const int h = std::min(height(), help_height(w));
  // Kept inside the frame: with Help at x 500, a frame 600 wide and a popover of 384, the left
  // edge becomes 216. The inner max keeps the clamp's bounds in order.
  return {std::clamp(help.left(), 0, std::max(0, width() - w)), std::max(0, help.top() - h), w, h};
}

QString InstanceFrame::status_text() const {
  const auto instance = view_.page_instance();
  const auto job = view_.session().job();
  const bool active = instance && job && job->instance == *instance && job->active();
  // Tested before the running phase, because a cancelled job can still be in that phase.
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
      // Hidden separately, because the popover is its own window and does not vanish with the
      // footer.
      help_popover_->hide();
    }
    return;
  }
  ensure_built();
  sections_->show();
  footer_->show();
  sections_->setFixedWidth(static_cast<int>(kSectionsWidthRem * view_.rem_px()));
  const auto active = view_.active_section();
  // Cleared first, so no button stays checked when the view has no active section. setChecked
  // emits no clicked signal, so this opens nothing.
  for (QPushButton* button : buttons_) button->setChecked(false);
  if (active) buttons_[static_cast<size_t>(*active)]->setChecked(true);

  Session& session = view_.session();
  const auto instance = view_.page_instance();
  const auto job = session.job();
  const bool busy = view_.content_operation_running || view_.editor_instance_busy();
  status_->setText(status_text());
  // These questions go to the session as a whole, whereas Kill below depends on the job of this
  // page's instance.
  launch_->setEnabled(!session.instance_operation_running() && !session.instance_being_created() &&
                      !session.content_operation_running() && !session.job_active() &&
                      !session.read_only());
  const bool running_here =
      instance && job && job->instance == *instance && job->phase == ls::kJobRunning;
  // running_here implies a job, so the dereference holds. Once cancelling has begun, Kill goes
  // grey.
  kill_->setEnabled(running_here && !(job->cancel && job->cancel->is_cancelled()));
  // One button serves both kinds of page, so its object name changes with the page; a lookup by
  // name must use the current one.
  close_->setObjectName(view_.page().tag == PageTag::InstanceEditor ? "back-to-library" : "back");
  close_->setEnabled(!busy);
  // Catches a popover that Qt closed by itself, which leaves Help checked.
  if (!help_popover_->isVisible()) help_->setChecked(false);
}

}  // namespace vantor::ui
