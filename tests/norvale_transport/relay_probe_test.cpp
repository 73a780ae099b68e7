#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/probe_run.h"

namespace vantor::test {
namespace {

TEST(RelayProbe, RelayUrlPrintsTheNormalFormOrTheRefusal) {
  ProbeRun good = run_probe("relay-url 'wss://RELAY.example.net:443'");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "wss://relay.example.net/\n");
  ProbeRun bad = run_probe("relay-url 'wss://relay.example.net/?room=1'");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out,
            "error: Expected a secure WebSocket relay URL without credentials, query, or "
            "fragment\n");
}

TEST(RelayProbe, RelayBridgePrintsItsValueAndStopsWhenInputCloses) {
  ProbeRun run = run_probe("relay-bridge < /dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex("127\\.0\\.0\\.1:[1-9][0-9]*/[0-9a-f]{64}\n")))
      << run.out;
}

}  // namespace
}  // namespace vantor::test
