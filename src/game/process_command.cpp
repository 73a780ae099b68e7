/*
 * Translates a ProcessCommand into the platform layer's spawn options and starts it. The command
 * is only read, so its owner can start it again.
 */
#include "game/process_command.h"

namespace vantor::game {

platform::SpawnOptions to_spawn_options(const ProcessCommand& command) {
  platform::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.working_dir = command.working_dir;
  // The map holds a name once, so it lands in exactly one list: added when it has a value, removed
  // when it has none.
  for (const auto& [name, value] : command.environment) {
    if (value) {
      options.extra_environment.emplace_back(name, *value);
    } else {
      options.removed_environment.push_back(name);
    }
  }
  options.stdin_mode = command.stdin_mode;
  options.stdout_mode = command.stdout_mode;
  options.stderr_mode = command.stderr_mode;
  options.stdout_descriptor = command.stdout_descriptor;
  options.stderr_descriptor = command.stderr_descriptor;
  return options;
}

Result<platform::Child> start_process(const ProcessCommand& command) {
  return platform::spawn_process(to_spawn_options(command));
}

}  // namespace vantor::game
