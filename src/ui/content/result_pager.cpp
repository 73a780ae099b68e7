/*
 * Pages through a result list: a click turns the current offset into that of the neighbouring page
 * for the search callback, and drawing writes the shown range and enables the buttons that lead
 * somewhere.
 */
#include "ui/content/result_pager.h"

#include <fmt/format.h>

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/content/content_state.h"
#include "ui/pages/page_parts.h"

namespace vantor::ui::content {

// `state` is held by reference and read at click time, so it must outlive the connections made
// here.
void connect_pager(QObject* context, QPushButton* previous, QPushButton* next,
                   const ContentPageState& state, std::function<void(uint32_t offset)> search) {
  QObject::connect(previous, &QPushButton::clicked, context, [&state, search] {
    // The offset is unsigned, so a subtraction below zero would wrap; stop at the first page.
    search(state.page_offset < kCatalogPageSize ? 0 : state.page_offset - kCatalogPageSize);
  });
  QObject::connect(next, &QPushButton::clicked, context,
                   [&state, search] { search(state.page_offset + kCatalogPageSize); });
}

void render_pager(const ContentPageState& state, QLabel& range, QPushButton& previous,
                  QPushButton& next) {
  const bool busy = state.operation_task || state.scan_task || state.request_task;
  const uint32_t total = state.total_hits;
  range.setText(
      total == 0 ? QStringLiteral("0 results")
                 : qs(fmt::format("{}–{} of {}", state.page_offset + 1,
                                  std::min(state.page_offset + kCatalogPageSize, total), total)));
  previous.setEnabled(!busy && state.page_offset > 0);
  next.setEnabled(!busy && state.page_offset + kCatalogPageSize < total);
}

}  // namespace vantor::ui::content
