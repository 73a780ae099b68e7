#pragma once

// Small widgets the content and modpacks pages share: plain and muted labels, result rows, and
// the document view of texts that come from the catalog.

#include <QFrame>
#include <QTextBrowser>
#include <functional>
#include <string>

#include "game/modrinth/records.h"
#include "game/norvale_catalog/browse.h"

class QKeyEvent;
class QLabel;
class QLayout;
class QMouseEvent;
class QWidget;

namespace vantor::ui::content {

QLabel* plain_label(QWidget* parent, const char* id = nullptr, bool wrap = false);
// Smaller text in the theme's muted colour, wrapped.
QLabel* muted_label(QWidget* parent, const char* id = nullptr);
// Enables or disables `widget`; a disabled one tells why in its tooltip.
void set_enabled(QWidget* widget, bool on, const QString& why = {});
// Deletes every widget and nested layout of `layout`.
void clear_layout(QLayout* layout);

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

// A project's README comes from the catalog: it may name pictures by local paths, which are
// never read, and its links open in the browser only when they may (https).
class ReadmeView final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Markdown from a catalog, with any HTML in it shown as the text it is: raw markup could
// otherwise restyle the view or name pictures and links outside the Markdown rules.
void set_catalog_markdown(QTextBrowser& view, const QString& text);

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
