#pragma once

// The game stand-in of the Play tests, compiled with the machine's Java 17 from our own
// sources in tests/fixtures: the game, a bootstrap that reads the framed session, and an agent.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "support/fake_game_mirror.h"

namespace vantor::test {

// Runs a program to its end with the test's own output streams; its failure is an error.
Status run_tool(const std::filesystem::path& program, std::vector<std::string> args);

// The stand-in jars, built once per test process; empty paths (and a test failure) when
// they cannot be built.
struct PlayJars {
  std::filesystem::path client_jar;     // fake.play.Game
  std::filesystem::path bootstrap_jar;  // reads the framed session from standard input
  std::filesystem::path agent_jar;
};
const PlayJars& play_jars();

// A mirror release whose client jar is the stand-in game, run on Java 17 and given the
// session's access token.
TestReleaseOptions play_release(std::string id = "1.21.1");

}  // namespace vantor::test
