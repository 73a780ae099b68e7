#pragma once

// Small widgets the content and modpacks pages share: plain and muted labels, result rows, and
// the document view of texts that come from the catalog.

#include <QFrame>
#include <QSet>
#include <QTextBrowser>
#include <functional>
#include <string>

#include "game/modrinth/records.h"
#include "game/norvale_catalog/browse.h"

class QImage;
class QKeyEvent;
class QLabel;
class QLayout;
class QMouseEvent;
class QStackedWidget;
class QWidget;

namespace vantor::ui::content {

QLabel* plain_label(QWidget* parent, const char* id = nullptr, bool wrap = false);
// Smaller text in the theme's muted colour, wrapped.
QLabel* muted_label(QWidget* parent, const char* id = nullptr);
// Enables or disables `widget`; a disabled one tells why in its tooltip.
void set_enabled(QWidget* widget, bool on, const QString& why = {});
// Deletes every widget and nested layout of `layout`.
void clear_layout(QLayout* layout);

// A scrolled view whose viewport leaves room at its lower edge for a block drawn over it, so
// that its last lines can still be scrolled into sight.
template <class View>
class EdgeView final : public View {
 public:
  using View::View;
  void leave_bottom(int height) {
    if (height == bottom_) return;
    bottom_ = height;
    View::setViewportMargins(0, 0, 0, height);
  }

 private:
  int bottom_ = 0;
};

// A search result's row: a click, Enter or Space activates it.
class ActivatableRow : public QFrame {
 public:
  ActivatableRow(std::function<void()> activate, QWidget* parent)
      : QFrame(parent), activate_(std::move(activate)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> activate_;
};

// A project's README comes from the catalog: its links open in the browser only when they
// may (https), and its pictures come through the preview image client under that client's
// rules, so a local path is never read and only public HTTPS addresses are fetched. A picture
// that cannot be shown (refused, failed, or past the first kReadmePictures) stands as its
// alternative text.
inline constexpr int kReadmePictures = 16;
class ReadmeView final : public QTextBrowser {
 public:
  explicit ReadmeView(QWidget* parent = nullptr);
  // Grows to the whole document instead of scrolling it, for a README inside a page that
  // scrolls: one scroll bar.
  void fit_to_document();
  QVariant loadResource(int type, const QUrl& name) override;
  // After new Markdown: asks for the pictures it may show and gives the rest their text.
  void load_pictures();

 private:
  void picture_arrived(const QString& url, const QImage& image);
  void refit();
  bool fitted_ = false;
  QSet<QString> waiting_;
};

// Markdown from a catalog, with any HTML in it shown as the text it is: raw markup could
// otherwise restyle the view or name pictures and links outside the Markdown rules. Headings
// of levels 1, 2 and 3 are 18, 16 and 14 px, deeper ones 13 px; the view opens at its first
// line.
void set_catalog_markdown(QTextBrowser& view, const QString& text);
// The pixel size of a Markdown heading of `level` (1 and up).
int readme_heading_px(int level);

// Makes the stack as tall as its current page rather than its tallest one, now and after
// every change of page.
void fit_stack_to_current(QStackedWidget& stack);

// One row of a project's version list: its name, type and date, a "Changes" button with the
// changelog under the row when there is one, and the select button. The ids start with
// `prefix`: "version-row", "version-changes{index}", "changelog-{version id}" and
// "select-version{index}" follow it.
QFrame* version_row(QWidget* parent, const std::string& prefix, size_t index,
                    const game::modrinth::Version& version, std::function<void()> toggle_changes,
                    std::function<void()> select);
// Brings a row of `version_row` in line with the choice: the select button reads "Selected",
// "Select" or "Incompatible" and says `why` while disabled; the changes show when `open`.
void render_version_row(QWidget& row, const std::string& prefix, size_t index,
                        const game::modrinth::Version& version, bool installable, bool chosen,
                        bool enabled, bool open, const QString& why = {});

// One release of a companion catalog project: its version, "Minecraft {game} · {published}",
// its status ("Incompatible", "Native build" or "Compatible"), the note that says why it cannot
// be installed or how it relates to the instance's build, and its changes as in `version_row`
// (their document's id is "norvale-changelog-{version}"). There is nothing to select: the
// companion always installs the latest compatible release. "release-status{index}" and
// "release-note{index}" follow `prefix`.
QFrame* norvale_release_row(QWidget* parent, const std::string& prefix, size_t index,
                            const game::norvale_catalog::CatalogRelease& release,
                            const game::norvale_catalog::NorvaleRevision& revision,
                            std::function<void()> toggle_changes);
void render_norvale_release_row(QWidget& row, const std::string& prefix, size_t index,
                                const game::norvale_catalog::CatalogRelease& release, bool open);

}  // namespace vantor::ui::content
