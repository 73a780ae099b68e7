#pragma once

#include <cstdint>

namespace vantor::ui {

// Whether a bar without a known total takes the busy look. That look fills the whole bar, so a
// transfer that holds nothing yet (one starting over after a failed attempt, above all) is drawn
// as an empty bar instead: a full one would say its bytes had arrived.
bool progress_looks_busy(uint8_t kind, uint64_t done, uint64_t total);

}  // namespace vantor::ui
