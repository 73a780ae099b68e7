#pragma once

// Finding and running a registered probe command.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"

namespace vantor::probe {

struct Found {
  const Command* command = nullptr;
  size_t used = 0;  // how many of the words name the command
};

// The registered command that the first words name, the longest name first.
std::optional<Found> find_command(const std::vector<std::string>& words);
// Runs it over the remaining words; prints its error and returns the exit status.
int run_command(const Found& found, const std::vector<std::string>& words);
// Every registered command with its usage, on standard error.
void print_usage();
// A probe binary's whole main: the usage without arguments, "unknown command" for words that
// name none, otherwise `before_run` (where given) and the command.
int run_probe_main(int argc, char** argv, void (*before_run)() = nullptr);

}  // namespace vantor::probe
