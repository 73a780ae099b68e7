/*
 * Builds the widgets that several pages share and turns an instance into the label, icon and
 * search text shown for it. A builder makes its widget a child of the parent it is given, so Qt's
 * ownership frees it, and an id becomes the object name that later lookups go by. Bigger pieces
 * are put together from smaller ones: the page header and the segmented row use make_button,
 * make_alert hides what alert_label made, and labelled_field sets muted_text under its control. No
 * state is kept between calls; what can change is read afresh from the view, session or instance.
 */
#include "ui/pages/page_parts.h"

#include <QComboBox>
#include <QCompleter>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

#include "launcher_state/workspace_model.h"
#include "ui/pages/line_label.h"
#include "ui/pages/wrapped_label.h"
#include "ui/session.h"
#include "ui/shell_view.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

// Ordinary text comes back unchanged; text that looks like markup is escaped into rich text that
// displays the same characters.
QString plain_tooltip(const QString& text) {
  // A tooltip reads markup whenever its text looks like some; a name is shown as written.
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

void text_tooltip(QWidget& widget, const QString& text) {
  const QString shown = plain_tooltip(text);
  // toolTip() returns the converted text, so the comparison has to use that form too; against the
  // raw text, a name that looks like markup would be set again on each call.
  if (widget.toolTip() != shown) widget.setToolTip(shown);
}

QPushButton* make_button(QWidget* parent, const char* id, const QString& text,
                         std::string_view icon) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(id);
  if (!icon.empty()) button->setIcon(launcher_icon(icon));
  return button;
}

QWidget* segmented_buttons(QWidget* parent, const char* id,
                           std::initializer_list<Segment> segments) {
  auto* container = new QWidget(parent);
  container->setObjectName(id);
  auto* row = new QHBoxLayout(container);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Each segment's slot is filled as its button is made, so the caller's pointers are usable once
  // this returns. They are borrowed: the container owns the buttons.
  for (const Segment& segment : segments) {
    auto* button = make_button(container, segment.id, segment.text);
    // No button group is set up, so checking one segment does not release its neighbours; the
    // checked states are the caller's to keep in step.
    button->setCheckable(true);
    row->addWidget(button);
    *segment.button = button;
  }
  // The stretch takes the spare width, which keeps the segments together at the leading edge.
  row->addStretch(1);
  return container;
}

QLabel* alert_label(QWidget* parent, const char* id, bool error) {
  auto* label = new WrappedLabel(parent);
  label->setObjectName(id);
  // Alerts carry names and texts from servers and files; they are never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (error)
    style_error_alert(*label);
  else
    style_info_alert(*label);
  return label;
}

QLabel* make_alert(QWidget* parent, const char* id, bool error) {
  QLabel* label = alert_label(parent, id, error);
  // An explicit hide outlasts the parent being shown, so the alert stays out of sight until
  // something makes it visible by name.
  label->hide();
  return label;
}

QLineEdit* make_input(QWidget* parent, const char* id, const QString& accessible_name) {
  auto* input = new QLineEdit(parent);
  input->setObjectName(id);
  input->setAccessibleName(accessible_name);
  return input;
}

namespace {

// Counts characters as the name rule does (not UTF-16 units) and leaves the white space around
// the name aside, which the rule trims.
class InstanceNameValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  // Counts whole code points: an emoji outside the basic plane is one here, where QString::size()
  // gives 2. Invalid makes the line edit refuse the change. This is only an upper bound, so an
  // empty or blank name passes.
  State validate(QString& input, int&) const override {
    return static_cast<size_t>(input.trimmed().toUcs4().size()) <=
                   launcher_state::kMaxInstanceNameChars
               ? Acceptable
               : Invalid;
  }
};

}  // namespace

void limit_instance_name(QLineEdit& input) {
  // A line edit does not take ownership of its validator; making it a child of the input frees the
  // two together.
  input.setValidator(new InstanceNameValidator(&input));
}

QScrollArea* plain_scroll(QWidget* parent, const char* id) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(id);
  // Without this the content would keep its own size instead of following the viewport's width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return scroll;
}

QLabel* muted_text(QWidget* parent, const QString& text, const char* id) {
  auto* label = new WrappedLabel(text, parent);
  if (id) label->setObjectName(id);
  // Muted lines show paths and versions as they are.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  return label;
}

QLabel* heading_label(QWidget* parent, const QString& text, int pixel_size) {
  auto* label = new LineLabel(text, parent);
  style_semibold(*label, pixel_size);
  return label;
}

// Takes the control over into the new box, so hiding the box hides label, control and help
// together, and deleting it deletes the control.
QWidget* labelled_field(QWidget* parent, const QString& label, QWidget* control,
                        const QString& help) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new QLabel(label, box));
  control->setParent(box);
  column->addWidget(control);
  if (!help.isEmpty()) column->addWidget(muted_text(box, help));
  return box;
}

void style_message_box_heading(QMessageBox& box) {
  // This is the object name Qt gives the box's main label; if none is found, the heading just
  // keeps its normal style.
  if (auto* heading = box.findChild<QLabel*>("qt_msgbox_label")) style_semibold(*heading, 16);
}

// Offers Cancel alone; the confirming button is the caller's to add.
QMessageBox* confirmation_box(QWidget* parent, const QString& heading, const QString& detail) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, heading, heading, QMessageBox::Cancel, parent);
  box->setTextFormat(Qt::PlainText);
  // QMessageBox creates the informative label when this text is first set, so the lookup below has
  // to come after it.
  box->setInformativeText(detail);
  if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
    label->setTextFormat(Qt::PlainText);
    // The box sizes itself to the heading and would wrap the detail into a narrow column.
    constexpr int kDetailEms = 30;
    const QFontMetrics metrics = label->fontMetrics();
    // The detail gets its one-line width up to a limit of 30 ems. With an "m" 12 pixels wide the
    // limit is 360: a 200 pixel detail gets 204, a 900 pixel one gets 360 and wraps.
    label->setMinimumWidth(std::min(metrics.horizontalAdvance(detail) + 4,
                                    metrics.horizontalAdvance(QLatin1Char('m')) * kDetailEms));
  }
  style_message_box_heading(*box);
  box->setDefaultButton(QMessageBox::Cancel);
  // The box deletes itself on closing, so it must live on the heap and its pointer must not be
  // used afterwards.
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

// Without a value the label is hidden and keeps its old text; an empty string counts as a value
// and shows an empty label. Equal text is not set again, which spares a new layout.
void show_optional_text(QLabel& label, const std::optional<std::string>& text) {
  label.setVisible(text.has_value());
  if (text && label.text() != qs(*text)) label.setText(qs(*text));
}

QWidget* page_header(ShellView& view, const QString& title, QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName("page-header");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* back = make_button(header, "back", "Back", "arrow-left");
  // With the header as context the connection ends when the header is destroyed; the view is held
  // by reference and has to outlive it.
  QObject::connect(back, &QPushButton::clicked, header, [&view] { view.navigate_back(); });
  auto* label = new LineLabel(title, header);
  label->setObjectName("page-title");
  label->setTextFormat(Qt::PlainText);
  style_semibold(*label, 18);
  row->addWidget(back);
  row->addWidget(label, 1);
  // Runs last because it looks the Back button up among the header's children; it gives the button
  // its right visibility from the start.
  sync_page_header(view, *header);
  return header;
}

void sync_page_header(ShellView& view, QWidget& header) {
  const PageTag tag = view.page().tag;
  const bool back = tag == PageTag::NewInstance || tag == PageTag::Settings ||
                    tag == PageTag::Account || tag == PageTag::Modpacks;
  // Looks at direct children only, so a button with the same id deeper inside is not touched.
  if (auto* button = header.findChild<QPushButton*>("back", Qt::FindDirectChildrenOnly))
    button->setVisible(back);
}

QComboBox* make_search_select(QWidget* parent, const char* id) {
  auto* select = new QComboBox(parent);
  select->setObjectName(id);
  // Must come first: a combo box has a completer only while it is editable, and the calls below
  // use it unchecked.
  select->setEditable(true);
  // Typed text is never added as an entry, so the edit field can hold something that is not in the
  // list.
  select->setInsertPolicy(QComboBox::NoInsert);
  // The default matches from the start only; this way typing "20" also finds "1.20.1".
  select->completer()->setFilterMode(Qt::MatchContains);
  select->completer()->setCompletionMode(QCompleter::PopupCompletion);
  select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return select;
}

QComboBox* make_loader_choice(QWidget* parent, const char* id) {
  auto* choice = new QComboBox(parent);
  choice->setObjectName(id);
  // Item positions follow this list, Vanilla at 0 to NeoForge at 3, so code that turns an index
  // into a loader has to keep the same order.
  for (ls::Loader loader : {ls::Loader::Vanilla, ls::Loader::Fabric, ls::Loader::Forge,
                            ls::Loader::NeoForge})
    choice->addItem(qs(ls::loader_name(loader)));
  return choice;
}

QWidget* mod_loader_chooser(QComboBox* choice, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("mod-loader-chooser");
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  choice->setParent(box);
  choice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(choice, 1);
  return box;
}

std::string_view instance_loader_label(const ls::Instance& instance) {
  // Asked before the loader, whose value is not looked at for a companion instance.
  if (instance.runtime.is_norvale()) return "Norvale";
  return ls::loader_name(instance.loader);
}

std::string instance_version_text(const ls::Instance& instance) {
  if (const auto* build = instance.runtime.build()) return build->version;
  return instance.version;
}

std::string_view instance_loader_icon(const ls::Instance& instance) {
  if (instance.runtime.is_norvale()) return "orbit";
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new loader; the return after the switch covers other values.
  switch (instance.loader) {
    case ls::Loader::Vanilla:
      return "box";
    case ls::Loader::Fabric:
      return "layers";
    case ls::Loader::Forge:
      return "anvil";
    case ls::Loader::NeoForge:
      return "blocks";
  }
  return "box";
}

// Only the instance's text is lowered here, so a query with a capital letter finds nothing.
bool instance_matches_search(const QString& query, const ls::Instance& instance,
                             const Session& session) {
  if (query.isEmpty()) return true;
  const auto& groups = session.workspace().instance_groups;
  const auto group = groups.find(instance.id);
  // The fields form one string, so a query may run across them: "Skyland", "1.20.1" and "Fabric"
  // give "skyland 1.20.1 fabric", in which "1.20.1 fab" is found. One arg() call fills every place
  // at once, so a "%1" inside a name is left as it is.
  const QString text = QStringLiteral("%1 %2 %3 %4")
                           .arg(qs(instance.name), qs(instance.version),
                                qs(instance_loader_label(instance)),
                                group == groups.end() ? QString() : qs(group->second))
                           .toLower();
  return text.contains(query);
}

void open_instance_content(ShellView& view, ls::InstanceId id) {
  // The flag belongs to this view, so an operation shown in another view does not hold this one
  // back.
  if (view.content_operation_running) {
    view.set_busy_notice(std::string(kContentOperationRunning));
    return;
  }
  view.navigate_to_page(LauncherPage::content(id));
}

}  // namespace vantor::ui
