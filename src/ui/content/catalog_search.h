#pragma once

// The content page's catalog search: the search of the Modrinth or Norvale catalog, its
// results with their pages, and the endless list a content browser continues with further
// pages.

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>

#include "game/modrinth/rules.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vantor::ui::content {

class PageHost;
struct ContentPageState;

class CatalogSearch final : public QObject {
 public:
  // `browser`: the page is a content browser window's, whose picker shows the results; the
  // part then builds no rows of its own.
  CatalogSearch(PageHost& host, bool browser, QWidget* parent);

  QWidget* widget() const;

  void start_search(uint32_t offset);
  // The next page of the browser's last search, appended to its results.
  void load_more();
  void set_provider(bool norvale);
  void render();

 private:
  void rebuild();

  PageHost& host_;
  ContentPageState& state_;
  const bool browser_;
  uint64_t results_generation_ = ~0ull;
  // What the browser's endless list continues with its further pages.
  struct LastSearch {
    std::string text;
    bool compatible_only = true;
    game::modrinth::CompatibilityTarget target;
    bool companion = false;
    std::string sort;
    bool norvale = false;
  };
  std::optional<LastSearch> last_search_;
  QScrollArea* results_scroll_ = nullptr;
  QWidget* results_ = nullptr;
  QVBoxLayout* results_rows_ = nullptr;
  QLabel* results_empty_ = nullptr;
  QLabel* results_count_ = nullptr;
  QWidget* pager_ = nullptr;
  QLabel* range_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
};

}  // namespace vantor::ui::content
