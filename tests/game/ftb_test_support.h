#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::test::ftb {

// A shell script standing in for a Java executable.
std::filesystem::path write_fake_java(const TempDir& dir, std::string_view name,
                                      std::string_view body);

// A fake Java whose -version answer names the major version (11, 17, 21 ...).
std::filesystem::path write_versioned_java(const TempDir& dir, std::string_view name, int major);

// What one run of the real engine left behind.
struct RawEngineRun {
  int exit_code = -1;
  std::string stderr_text;
  bool wrote_output = false;
  std::string output;
};

// Runs the built-in engine JAR with the machine's Java on the manifest, directly (not through
// the launcher's runner), so its own exit code, diagnostic line and output bytes can be seen.
// With `existing_output` the output file is created first.
RawEngineRun run_engine_raw(std::string_view manifest, bool existing_output = false);
// The same with explicit arguments after the main class.
RawEngineRun run_engine_with_args(const std::vector<std::string>& args);

}  // namespace vantor::test::ftb
