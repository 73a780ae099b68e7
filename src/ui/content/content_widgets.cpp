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
  QFont small = label->font();
  small.setPixelSize(12);
  label->setFont(small);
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

QFrame* version_row(QWidget* parent, const std::string& prefix, size_t index,
                    const game::modrinth::Version& version, std::function<void()> toggle_changes,
                    std::function<void()> select) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromStdString(prefix + "version-row"));
  auto* stack = new QVBoxLayout(line);
  stack->setContentsMargins(8, 4, 8, 4);
  auto* row = new QHBoxLayout;
  stack->addLayout(row);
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
    auto* changes = make_button(line, nullptr, "Changes");
    changes->setObjectName(
        QString::fromStdString(fmt::format("{}version-changes{}", prefix, index)));
    QObject::connect(changes, &QPushButton::clicked, line, std::move(toggle_changes));
    row->addWidget(changes);
    auto* changelog = new ReadmeView(line);
    changelog->setObjectName(QString::fromStdString(prefix + "changelog-" + version.id));
    changelog->setOpenLinks(false);
    set_catalog_markdown(*changelog, QString::fromStdString(version.changelog));
    changelog->setMaximumHeight(160);
    changelog->hide();
    stack->addWidget(changelog);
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

}  // namespace vantor::ui::content
