#include "ui/content/content_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>

#include "core/text.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

QLabel* plain_label(QWidget* parent, const char* id, bool wrap) {
  auto* label = new QLabel(parent);
  if (id) label->setObjectName(id);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

QLabel* muted_label(QWidget* parent, const char* id) {
  auto* label = plain_label(parent, id, true);
  set_font_px(*label, 12);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  return label;
}

void set_enabled(QWidget* widget, bool on, const QString& why) {
  widget->setEnabled(on);
  text_tooltip(*widget, on ? QString() : why);
}

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

void ActivatableRow::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (activate_) activate_();
}

void ActivatableRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    if (activate_) activate_();
    return;
  }
  QFrame::keyPressEvent(event);
}

void set_catalog_markdown(QTextBrowser& view, const QString& text) {
  view.document()->setMarkdown(
      text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                            QTextDocument::MarkdownNoHTML));
}

namespace {

// A version row's frame: a column whose first line is `row`.
struct RowFrame {
  QFrame* line;
  QVBoxLayout* stack;
  QHBoxLayout* row;
};
RowFrame row_frame(QWidget* parent, const std::string& prefix) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromStdString(prefix + "version-row"));
  auto* stack = new QVBoxLayout(line);
  stack->setContentsMargins(8, 4, 8, 4);
  auto* row = new QHBoxLayout;
  stack->addLayout(row);
  return {line, stack, row};
}

// The "Changes" button on the row's first line.
void add_changes_button(const RowFrame& frame, const std::string& prefix, size_t index,
                        std::function<void()> toggle_changes) {
  auto* changes = make_button(frame.line, nullptr, "Changes");
  changes->setObjectName(QString::fromStdString(fmt::format("{}version-changes{}", prefix, index)));
  QObject::connect(changes, &QPushButton::clicked, frame.line, std::move(toggle_changes));
  frame.row->addWidget(changes);
}

// The changes under the row, hidden until asked for.
void add_changelog(const RowFrame& frame, const std::string& id, const std::string& text) {
  auto* changelog = new ReadmeView(frame.line);
  changelog->setObjectName(QString::fromStdString(id));
  changelog->setOpenLinks(false);
  set_catalog_markdown(*changelog, QString::fromStdString(text));
  changelog->setMaximumHeight(160);
  changelog->hide();
  frame.stack->addWidget(changelog);
}

}  // namespace

QFrame* version_row(QWidget* parent, const std::string& prefix, size_t index,
                    const game::modrinth::Version& version, std::function<void()> toggle_changes,
                    std::function<void()> select) {
  const RowFrame frame = row_frame(parent, prefix);
  auto* line = frame.line;
  auto* row = frame.row;
  auto* name = plain_label(line);
  name->setText(
      QString::fromStdString(version.name.empty() ? version.version_number : version.name));
  // Both wrap, so that a narrow column folds the row instead of pushing its buttons out.
  name->setWordWrap(true);
  auto* facts = muted_label(line);
  facts->setWordWrap(true);
  const auto t = version.date_published.find('T');
  facts->setText(
      QString::fromStdString(version.version_type + " · " + version.date_published.substr(0, t)));
  row->addWidget(name);
  row->addWidget(facts, 1);
  if (!version.changelog.empty()) {
    add_changes_button(frame, prefix, index, std::move(toggle_changes));
    add_changelog(frame, prefix + "changelog-" + version.id, version.changelog);
  }
  auto* choose = make_button(line, nullptr, "Select");
  choose->setObjectName(QString::fromStdString(fmt::format("{}select-version{}", prefix, index)));
  QObject::connect(choose, &QPushButton::clicked, line, std::move(select));
  row->addWidget(choose);
  return line;
}

void render_version_row(QWidget& row, const std::string& prefix, size_t index,
                        const game::modrinth::Version& version, bool installable, bool chosen,
                        bool enabled, bool open, const QString& why) {
  if (auto* select = row.findChild<QPushButton*>(
          QString::fromStdString(fmt::format("{}select-version{}", prefix, index)))) {
    select->setText(chosen ? "Selected" : installable ? "Select" : "Incompatible");
    set_enabled(select, enabled, why);
  }
  if (auto* changes = row.findChild<QPushButton*>(
          QString::fromStdString(fmt::format("{}version-changes{}", prefix, index))))
    changes->setText(open ? "Hide changes" : "Changes");
  if (auto* changelog =
          row.findChild<QTextBrowser*>(QString::fromStdString(prefix + "changelog-" + version.id)))
    changelog->setVisible(open);
  row.setStyleSheet(chosen ? QString::fromStdString("QFrame#" + prefix +
                                                    "version-row { background: #25324a;"
                                                    " border-radius: 6px; }")
                           : QString());
}

QFrame* norvale_release_row(QWidget* parent, const std::string& prefix, size_t index,
                            const game::norvale_catalog::CatalogRelease& release,
                            const game::norvale_catalog::NorvaleRevision& revision,
                            std::function<void()> toggle_changes) {
  namespace nc = game::norvale_catalog;
  const RowFrame frame = row_frame(parent, prefix);
  auto* line = frame.line;
  auto* row = frame.row;
  auto* name = plain_label(line);
  // The version and a take-down reason in the note are the catalog's words: one plain line each.
  name->setText(QString::fromStdString(plain_text(release.version)));
  auto* facts = muted_label(line);
  facts->setWordWrap(false);
  facts->setText(
      QString::fromStdString(fmt::format("Minecraft {} · {}", release.game, release.published)));
  const auto problem = nc::revision_problem(release, revision);
  // A build-failure report alone leaves the release installable: it is a note, not a status.
  const auto note = problem ? problem : nc::revision_build_failure_text(release, revision);
  auto* status = plain_label(line);
  status->setObjectName(QString::fromStdString(fmt::format("{}release-status{}", prefix, index)));
  status->setWordWrap(false);
  status->setText(problem ? "Incompatible" : release.native ? "Native build" : "Compatible");
  row->addWidget(name);
  row->addWidget(facts, 1);
  row->addWidget(status);
  if (!release.changelog.empty())
    add_changes_button(frame, prefix, index, std::move(toggle_changes));
  if (note) {
    auto* text = muted_label(line);
    text->setObjectName(QString::fromStdString(fmt::format("{}release-note{}", prefix, index)));
    text->setText(QString::fromStdString(plain_text(*note)));
    frame.stack->addWidget(text);
  }
  if (!release.changelog.empty())
    add_changelog(frame, "norvale-changelog-" + release.version, release.changelog);
  return line;
}

void render_norvale_release_row(QWidget& row, const std::string& prefix, size_t index,
                                const game::norvale_catalog::CatalogRelease& release, bool open) {
  if (auto* changes = row.findChild<QPushButton*>(
          QString::fromStdString(fmt::format("{}version-changes{}", prefix, index))))
    changes->setText(open ? "Hide changes" : "Changes");
  if (auto* changelog = row.findChild<QTextBrowser*>(
          QString::fromStdString("norvale-changelog-" + release.version)))
    changelog->setVisible(open);
}

}  // namespace vantor::ui::content
