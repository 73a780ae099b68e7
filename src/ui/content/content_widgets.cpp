/*
 * Builds the widgets that show catalog text and version lists, and fills catalog Markdown into
 * text views. Text goes in through set_catalog_markdown, which parses it, resizes the headings and
 * then either fetches the pictures, for a ReadmeView, or turns them into words. Pictures arrive
 * later, one address at a time, and are matched against a set of awaited addresses kept in the
 * view. Rows are built once and afterwards updated in place: the render functions find the parts
 * by object name, so builder and renderer must be given the same prefix, index and version.
 */
#include "ui/content/content_widgets.h"

#include <fmt/format.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <cmath>

#include "core/text.h"
#include "game/image_http/fetcher.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/content/preview_image.h"
#include "ui/pages/narrow_layout.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::content {

// Plain text format keeps Qt from guessing that a string is rich text, so markup in it shows as
// typed. A null id leaves the object name unset.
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

// The reason is passed on only while the widget is disabled; enabling it replaces the tooltip text
// with an empty one.
void set_enabled(QWidget* widget, bool on, const QString& why) {
  widget->setEnabled(on);
  text_tooltip(*widget, on ? QString() : why);
}

// Empties the layout but keeps the layout itself. Widgets go through deleteLater, so one whose own
// signal led here outlives its handler. A nested layout is its own item: it is emptied first and
// then freed by the delete below, and spacers need only that delete.
void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

// Any mouse button activates the row, on press rather than on release.
void ActivatableRow::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (activate_) activate_();
}

// The activating keys return before the base class sees them, so the event stays accepted and does
// not travel on to a parent, where Space might scroll. Other keys keep their usual handling.
void ActivatableRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    if (activate_) activate_();
    return;
  }
  QFrame::keyPressEvent(event);
}

// Levels four and deeper share the smallest size, so a level 5 heading gets 13.
int readme_heading_px(int level) {
  switch (level) {
    case 1:
      return 18;
    case 2:
      return 16;
    case 3:
      return 14;
    default:
      return 13;
  }
}

namespace {

// Gives every heading its own pixel size in place of the toolkit's relative one.
void size_headings(QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    // Level 0 is ordinary text, which keeps its size.
    if (level <= 0) continue;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat format = fragment.charFormat();
      // The relative adjustment and the point size are removed first, so that the pixel size is
      // the one size left in the format. A level 2 heading, for instance, gets 16 passed through
      // scaled_font_px.
      format.clearProperty(QTextFormat::FontSizeAdjustment);
      format.clearProperty(QTextFormat::FontPointSize);
      format.setProperty(QTextFormat::FontPixelSize, scaled_font_px(readme_heading_px(level)));
      QTextCursor cursor(&document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(format);
    }
  }
}

// Where a picture stands, in document positions. An edit that changes the text length earlier in
// the document makes the position stale, so spots are used soon after they are collected.
struct PictureSpot {
  int position;
  int length;
  QTextImageFormat format;
};

// Lists the pictures in document order. A null `only` takes them all; the test is for null, not
// empty, so an empty but non-null name still filters.
std::vector<PictureSpot> picture_spots(const QTextDocument& document,
                                       const QString& only = QString()) {
  std::vector<PictureSpot> spots;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
      const QTextImageFormat format = fragment.charFormat().toImageFormat();
      if (!only.isNull() && format.name() != only) continue;
      spots.push_back({fragment.position(), fragment.length(), format});
    }
  return spots;
}

// The picture at `spot` becomes its alternative text, in muted italics; without one it goes.
void picture_to_text(QTextDocument& document, const PictureSpot& spot) {
  // The replacement may differ in length from the picture: "logo" in place of one character moves
  // everything after it by three. Callers with several spots therefore work from the last to the
  // first.
  QTextCursor cursor(&document);
  cursor.setPosition(spot.position);
  cursor.setPosition(spot.position + spot.length, QTextCursor::KeepAnchor);
  const QString alt = spot.format.property(QTextFormat::ImageAltText).toString();
  QTextCharFormat text;
  text.setFontItalic(true);
  text.setForeground(kMutedText);
  // Alternative text made only of spaces counts as none.
  if (alt.trimmed().isEmpty())
    cursor.removeSelectedText();
  else
    cursor.insertText(alt, text);
}

}  // namespace

ReadmeView::ReadmeView(QWidget* parent) : QTextBrowser(parent) {}

void ReadmeView::fit_to_document() {
  // A second call would connect the size signal again, so it does nothing.
  if (fitted_) return;
  fitted_ = true;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A new width or a picture that arrives lays the text out again, and this signal then brings the
  // height up to date.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { refit(); });
  refit();
}

void ReadmeView::refit() {
  // The document height is rounded up so that the last line is not cut, then frame and margins are
  // added: 100.2 with a frame of 1 and no margins gives 103.
  const int height = static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth() +
                     contentsMargins().top() + contentsMargins().bottom();
  // Setting the height only when it differs keeps a layout change from setting off another for
  // nothing. The minimum is compared too, because a parent layout may have given the right height
  // without it being fixed.
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

QVariant ReadmeView::loadResource(int type, const QUrl& name) {
  // A picture on its way takes no room and draws nothing until it is there; nothing else is
  // ever loaded from here.
  if (type == QTextDocument::ImageResource && waiting_.contains(name.toString())) {
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
  }
  // The base class is not asked, so a name in the text cannot make the browser read a local file.
  // Pictures that have arrived are found among the document's own resources.
  return {};
}

void ReadmeView::load_pictures() {
  // Answers still on their way for the previous text no longer find their address here and are
  // dropped, unless the new text asks for the same one.
  waiting_.clear();
  QTextDocument& doc = *document();
  const auto spots = picture_spots(doc);
  QSet<QString> asked;
  // From the end, so that the text put in for one picture leaves the others where they are.
  std::vector<bool> keep(spots.size(), false);
  for (size_t i = 0; i < spots.size(); ++i) {
    const QString url = spots[i].format.name();
    if (!game::image_http::is_allowed_image_url(url.toStdString())) continue;
    // The limit counts different addresses, not pictures: once it is reached, another copy of an
    // address already asked for is still kept, while a new address becomes text.
    if (!asked.contains(url) && asked.size() >= kReadmePictures) continue;
    asked.insert(url);
    keep[i] = true;
  }
  for (size_t i = spots.size(); i-- > 0;)
    if (!keep[i]) picture_to_text(doc, spots[i]);
  // Set before the first request, since picture_arrived ignores an address that is not in it. The
  // loop runs over the separate `asked`, so removals from waiting_ cannot disturb it.
  waiting_ = asked;
  for (const QString& url : asked)
    PreviewImageClient::instance()
        .send_image_request({"GET", url.toStdString()})
        .then(this, [this, url](Result<std::string> png) {
          // Stays null when the request failed or the data is no readable PNG; picture_arrived
          // treats both alike.
          QImage image;
          if (png)
            image.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                               static_cast<int>(png->size()), "PNG");
          picture_arrived(url, image);
        });
}

void ReadmeView::picture_arrived(const QString& url, const QImage& image) {
  // Each awaited address is handled once; a late or repeated answer ends here.
  if (!waiting_.remove(url)) return;
  QTextDocument& doc = *document();
  const auto spots = picture_spots(doc, url);
  if (image.isNull()) {
    // Last to first, because each replacement can move the positions after it.
    for (auto it = spots.rbegin(); it != spots.rend(); ++it) picture_to_text(doc, *it);
    return;
  }
  // The picture is registered before the formats change, so the layout they cause already finds it
  // in place of the blank one.
  doc.addResource(QTextDocument::ImageResource, QUrl(url), image);
  // Never wider than the view: a wide picture shrinks to fit.
  const qreal room = std::max(64.0, doc.textWidth() > 0 ? doc.textWidth() - 16 : 480.0);
  // At a text width of 600 the room is 584, so a picture 1168 wide is halved, while one 300 wide
  // keeps its size. Without a set text width the room is 480, and it never falls below 64.
  const qreal scale = std::min<qreal>(1.0, room / std::max(1, image.width()));
  for (const PictureSpot& spot : spots) {
    QTextImageFormat format = spot.format;
    format.setWidth(image.width() * scale);
    format.setHeight(image.height() * scale);
    QTextCursor cursor(&doc);
    cursor.setPosition(spot.position);
    cursor.setPosition(spot.position + spot.length, QTextCursor::KeepAnchor);
    // Only the format changes, not the text length, so the spots can be taken in forward order.
    cursor.setCharFormat(format);
  }
}

void set_catalog_markdown(QTextBrowser& view, const QString& text) {
  // HTML inside the Markdown is not interpreted. Headings and pictures are worked on afterwards
  // because setMarkdown replaces the whole document.
  view.document()->setMarkdown(
      text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                            QTextDocument::MarkdownNoHTML));
  size_headings(*view.document());
  if (auto* readme = dynamic_cast<ReadmeView*>(&view)) {
    readme->load_pictures();
  } else {
    // A plain view fetches nothing: every picture reads as its words.
    const auto spots = picture_spots(*view.document());
    for (auto it = spots.rbegin(); it != spots.rend(); ++it) picture_to_text(*view.document(), *it);
  }
  // A reused view would otherwise keep the scroll position of its previous text.
  view.moveCursor(QTextCursor::Start);
  view.verticalScrollBar()->setValue(0);
}

void fit_stack_to_current(QStackedWidget& stack) {
  auto fit = [pages = &stack](int shown) {
    // The stack's size leaves out pages whose size policy is Ignored.
    for (int i = 0; i < pages->count(); ++i)
      pages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                      i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    pages->updateGeometry();
  };
  QObject::connect(&stack, &QStackedWidget::currentChanged, &stack, fit);
  // The signal comes only on a change, so the page already shown is fitted by hand. A page added
  // later gets its policy at the next change.
  fit(stack.currentIndex());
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
  // All rows of one prefix share this name; the style sheet in render_version_row selects by it.
  line->setObjectName(QString::fromStdString(prefix + "version-row"));
  auto* stack = new QVBoxLayout(line);
  stack->setContentsMargins(8, 4, 8, 4);
  auto* row = new QHBoxLayout;
  stack->addLayout(row);
  return {line, stack, row};
}

// The row's name over its facts, both on one line each and cut short with an ellipsis where
// the column is narrow, so the buttons beside them keep their room and no name breaks inside.
void add_name_column(const RowFrame& frame, const std::string& text, const std::string& facts) {
  auto* name = new ElidedLabel(frame.line);
  name->setObjectName("version-name");
  name->setText(QString::fromStdString(text));
  auto* muted = new ElidedLabel(frame.line);
  set_font_px(*muted, 12);
  muted->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  muted->setText(QString::fromStdString(facts));
  // A name keeps the room it asks for before the buttons do: it gives way only where needed.
  for (QLabel* label : {static_cast<QLabel*>(name), static_cast<QLabel*>(muted)})
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->addWidget(name);
  column->addWidget(muted);
  // The stretch hands spare width to the names; the widgets added after it have none.
  frame.row->addLayout(column, 1);
}

// The "Changes" button on the row's first line.
void add_changes_button(const RowFrame& frame, const std::string& prefix, size_t index,
                        std::function<void()> toggle_changes) {
  auto* changes = make_button(frame.line, nullptr, "Changes");
  changes->setObjectName(QString::fromStdString(fmt::format("{}version-changes{}", prefix, index)));
  // The click only calls back. The button's words and the visibility of the changes are set by the
  // render functions from their `open` argument.
  QObject::connect(changes, &QPushButton::clicked, frame.line, std::move(toggle_changes));
  frame.row->addWidget(changes);
}

// The changes under the row, hidden until asked for.
void add_changelog(const RowFrame& frame, const std::string& id, const std::string& text) {
  auto* changelog = new ReadmeView(frame.line);
  changelog->setObjectName(QString::fromStdString(id));
  // A clicked link must not make the view navigate away from the changes.
  changelog->setOpenLinks(false);
  // The text is filled in now, so its pictures are requested even while the view is hidden.
  set_catalog_markdown(*changelog, QString::fromStdString(text));
  // Longer changes scroll inside this height, as the view is not fitted to its document.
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
  // The date is cut before the 'T' that starts the time; without one, find gives npos and substr
  // keeps the whole string.
  const auto t = version.date_published.find('T');
  add_name_column(frame, version.name.empty() ? version.version_number : version.name,
                  version.version_type + " · " + version.date_published.substr(0, t));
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
  // Parts are looked up by the names version_row gave them. A row without a changelog has neither
  // button nor text to find, hence the null checks.
  if (auto* select = row.findChild<QPushButton*>(
          QString::fromStdString(fmt::format("{}select-version{}", prefix, index)))) {
    // Being chosen wins over being incompatible. The words do not decide whether the button works;
    // that is `enabled` alone.
    select->setText(chosen ? "Selected" : installable ? "Select" : "Incompatible");
    set_enabled(select, enabled, why);
  }
  if (auto* changes = row.findChild<QPushButton*>(
          QString::fromStdString(fmt::format("{}version-changes{}", prefix, index))))
    changes->setText(open ? "Hide changes" : "Changes");
  if (auto* changelog =
          row.findChild<QTextBrowser*>(QString::fromStdString(prefix + "changelog-" + version.id)))
    changelog->setVisible(open);
  // Selecting by object name keeps the background off the row's children; an empty sheet takes the
  // highlight away again.
  row.setStyleSheet(
      chosen ? QStringLiteral("QFrame#%1version-row { background: %2; border-radius: 6px; }")
                   .arg(QString::fromStdString(prefix),
                        card_colours(QApplication::palette(), true, false).fill.name())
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
  // The version and a take-down reason in the note are the catalog's words: one plain line each.
  add_name_column(frame, plain_text(release.version),
                  fmt::format("Minecraft {} · {}", release.game, release.published));
  // A problem decides both the status and the note. Only without one is the build-failure text
  // looked up, and the status then still reads as native or compatible.
  const auto problem = nc::revision_problem(release, revision);
  // A build-failure report alone leaves the release installable: it is a note, not a status.
  const auto note = problem ? problem : nc::revision_build_failure_text(release, revision);
  auto* status = plain_label(line);
  status->setObjectName(QString::fromStdString(fmt::format("{}release-status{}", prefix, index)));
  status->setWordWrap(false);
  status->setText(problem ? "Incompatible" : release.native ? "Native build" : "Compatible");
  row->addWidget(status);
  if (!release.changelog.empty())
    add_changes_button(frame, prefix, index, std::move(toggle_changes));
  if (note) {
    auto* text = muted_label(line);
    text->setObjectName(QString::fromStdString(fmt::format("{}release-note{}", prefix, index)));
    text->setText(QString::fromStdString(plain_text(*note)));
    frame.stack->addWidget(text);
  }
  // This name carries no prefix, unlike the row's other parts, and render_norvale_release_row
  // builds the same one from the version.
  if (!release.changelog.empty())
    add_changelog(frame, "norvale-changelog-" + release.version, release.changelog);
  return line;
}

// Only the changes can open and close here; status and note stay as built, so a different revision
// needs new rows.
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
