/*
 * Renders a failure message as a quoted line for diagnostics: short escapes first, then hex for
 * remaining control bytes, others unchanged.
 */
#include "game/game_failure.h"

#include <fmt/format.h>

#include "core/text_escape.h"

namespace vantor::game {

std::string GameFailure::debug_text() const {
  std::string out = "GameFailure(\"";
  for (unsigned char c : message) {
    if (append_short_escape(out, c)) continue;
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\u{{{:x}}}", c);
    else
      out += static_cast<char>(c);
  }
  out += "\")";
  return out;
}

}  // namespace vantor::game
