#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "platform/process.h"

namespace vantor::game {

// A process to start, built by one module and started by another. Each argument reaches the
// child as one word; nothing goes through a shell.
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Changes to the inherited environment, by name: a value sets the variable, none takes it
  // out, so not even the launcher's own value reaches the child.
  std::map<std::string, std::optional<std::string>> environment;

  // Standard streams, set by whoever starts the command. Null by default, so a forgotten
  // stream never becomes a pipe that nobody reads. Descriptor works for output streams only.
  platform::StreamMode stdin_mode = platform::StreamMode::Null;
  platform::StreamMode stdout_mode = platform::StreamMode::Null;
  platform::StreamMode stderr_mode = platform::StreamMode::Null;
  int stdout_descriptor = -1;
  int stderr_descriptor = -1;

  void set_env(std::string name, std::string value) {
    environment.insert_or_assign(std::move(name), std::optional<std::string>(std::move(value)));
  }
  void remove_env(std::string name) { environment.insert_or_assign(std::move(name), std::nullopt); }
};

platform::SpawnOptions to_spawn_options(const ProcessCommand& command);

// Starts the command in its own process group.
Result<platform::Child> start_process(const ProcessCommand& command);

}  // namespace vantor::game
