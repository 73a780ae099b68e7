#include "launcher_update/start_mode.h"

namespace vantor::launcher_update {

Result<CommandLineDecision> handle_launcher_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return StartMode{};
  return fail("Unknown launcher argument");
}

}  // namespace vantor::launcher_update
