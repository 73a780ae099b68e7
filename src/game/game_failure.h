#pragma once

#include <string>

#include "core/error_chain.h"

namespace vantor::game {

// A game failure's user-facing message, such as the exit report of a game that ended badly.
struct GameFailure {
  std::string message;

  // Shown to the user: the message alone.
  const std::string& display_text() const { return message; }
  // For diagnostics: GameFailure("...") with the message quoted and escaped.
  std::string debug_text() const;
  // The failure as the root of an error chain.
  ErrorChain to_error() const { return ErrorChain(message, ErrorKind::GameFailure); }

  friend bool operator==(const GameFailure&, const GameFailure&) = default;
};

}  // namespace vantor::game
