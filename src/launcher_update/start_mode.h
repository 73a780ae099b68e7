#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error_chain.h"
#include "launcher_update/version_records.h"

namespace vantor::launcher_update {

// Which window the UI opens.
struct StartMode {
  enum class Kind { Normal, Setup, ManagedSession };
  Kind kind = Kind::Normal;
  std::optional<std::filesystem::path> session_dir;  // ManagedSession only, canonical
  // ManagedSession only: the installation as located, and its running.lock, held for as long
  // as any copy of the mode lives (the whole run).
  std::optional<LauncherInstallation> installation;
  std::shared_ptr<const HeldLock> running_lock;
};

// The command line asked for work that is already done; the program ends with success.
struct NothingMoreToDo {};

using CommandLineDecision = std::variant<StartMode, NothingMoreToDo>;

inline constexpr std::string_view kSetupOption = "--setup";
inline constexpr std::string_view kInstallLauncherOption = "--install-launcher";
inline constexpr std::string_view kSetupProgramStem = "vantor-setup";

// Decides the start mode from the process arguments (program name excluded) and where the
// running executable lies; installs or supervises on the way when the arguments say so.
Result<CommandLineDecision> handle_launcher_command_line(const std::vector<std::string>& args);

// The same with the running executable and the installation's location given (tests).
Result<CommandLineDecision> decide_launcher_start(
    const std::vector<std::string>& args, const Result<std::filesystem::path>& executable,
    const Result<LauncherInstallation>& located);

}  // namespace vantor::launcher_update
