#pragma once

// The pages of the catalog's results as the content page's lists show them: Previous and Next,
// and the range they show.

#include <cstdint>
#include <functional>

class QLabel;
class QObject;
class QPushButton;

namespace vantor::ui::content {

struct ContentPageState;

// Previous and Next ask `search` for the page before or after the one shown.
void connect_pager(QObject* context, QPushButton* previous, QPushButton* next,
                   const ContentPageState& state, std::function<void(uint32_t offset)> search);
void render_pager(const ContentPageState& state, QLabel& range, QPushButton& previous,
                  QPushButton& next);

}  // namespace vantor::ui::content
