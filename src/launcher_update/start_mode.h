#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error_chain.h"

namespace vantor::launcher_update {

// Which window the UI opens.
struct StartMode {
  enum class Kind { Normal, Setup, ManagedSession };
  Kind kind = Kind::Normal;
  std::optional<std::filesystem::path> session_dir;  // ManagedSession only
};

// The command line asked for work that is already done; the program ends with success.
struct NothingMoreToDo {};

using CommandLineDecision = std::variant<StartMode, NothingMoreToDo>;

// Decides the start mode from the process arguments (program name excluded).
Result<CommandLineDecision> handle_launcher_command_line(const std::vector<std::string>& args);

}  // namespace vantor::launcher_update
