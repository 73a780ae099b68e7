/*
 * Gives the busy look to a zero total unless it is a transfer at 0 bytes: that case returns false,
 * while 5 bytes of an unknown total return true.
 */
#include "ui/model/progress_bar.h"

#include "game/transfers.h"

namespace vantor::ui {

bool progress_looks_busy(uint8_t kind, uint64_t done, uint64_t total) {
  return total == 0 && !(kind == game::kProgressTransfer && done == 0);
}

}  // namespace vantor::ui
