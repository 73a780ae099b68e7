#pragma once

// Small widgets the content and modpacks pages share: plain and muted labels, result rows, and
// the document view of texts that come from the catalog.

#include <QFrame>
#include <QTextBrowser>
#include <functional>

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

}  // namespace vantor::ui::content
