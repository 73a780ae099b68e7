// The Lumwing mix-in's texts compiled by the system's Rust compiler into a stub of the
// companion client (tests/fixtures/lumwing-stub names the types and functions the texts rely
// on): their address rules run, and the relay module resolves through a real bridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "game/norvale_lumwing/mixin.h"
#include "norvale_transport/relay_bridge.h"
#include "platform/loopback_tcp.h"
#include "support/temp_dir.h"

namespace vantor::norvale_transport {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  int status = -1;
};

Outcome run(const std::string& command) {
  Outcome result;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) result.out.append(buffer, n);
  result.status = pclose(p);
  return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(LumwingRelayClient, MixInTextsCompileIntoTheStubClientAndResolveThroughTheBridge) {
  const std::string rustc = VANTOR_RUSTC;
  if (rustc.empty()) GTEST_SKIP() << "no Rust compiler was found when the build was configured";
  test::TempDir dir;
  ASSERT_TRUE(game::norvale_lumwing::write_lumwing_mixin(dir.path()));
  // The stub's checks name a skin host of their own; the built-in texts carry the maker's.
  const fs::path textures_path = dir / "vantor_lumwing" / "textures.rs";
  std::string textures = test::read_file(textures_path);
  const std::regex host("const SKIN_HOST: &str = \"[^\"]*\";");
  ASSERT_TRUE(std::regex_search(textures, host));
  dir.write("vantor_lumwing/textures.rs",
            std::regex_replace(textures, host, "const SKIN_HOST: &str = \"skins.example.test\";"));
  for (const char* name : {"client.rs", "serde_json.rs", "reqwest.rs"})
    dir.write(name, test::read_fixture(std::string("lumwing-stub/") + name));
  fs::create_directory(dir / "skins");

  const std::string in_dir = "cd " + quoted(dir.path()) + " && ";
  for (const char* crate : {"serde_json", "reqwest"}) {
    Outcome built = run(in_dir + rustc + " --edition 2021 --crate-type rlib --crate-name " + crate +
                    " " + crate + ".rs -o lib" + crate + ".rlib");
    ASSERT_EQ(built.status, 0) << built.out;
  }
  Outcome built = run(in_dir + rustc +
                  " --edition 2021 client.rs -L . --extern serde_json=libserde_json.rlib "
                  "--extern reqwest=libreqwest.rlib -o client");
  ASSERT_EQ(built.status, 0) << built.out;

  auto bridge = start_relay_bridge();
  ASSERT_TRUE(bridge) << bridge.error().full_text();
  Outcome checked = run(in_dir + "VANTOR_NORVALE_WSS_BRIDGE=" + bridge->value() + " ./client");
  EXPECT_EQ(checked.status, 0) << checked.out;
  std::smatch resolved;
  ASSERT_TRUE(std::regex_search(checked.out, resolved,
                                std::regex("resolved \\[127\\.0\\.0\\.1:([0-9]+)\\]")))
      << checked.out;

  // The address the client got is the bridge's listener for that relay URL.
  const std::string value = bridge->value();
  const uint16_t control = static_cast<uint16_t>(std::stoi(value.substr(10, value.find('/') - 10)));
  auto asked = platform::connect_loopback(control);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(
      asked->write_all(value.substr(value.find('/') + 1) + " wss://relay.example.net/friends\n"));
  std::string answer;
  char buffer[256];
  for (;;) {
    auto n = asked->read_some(buffer);
    if (!n || *n == 0) break;
    answer.append(buffer, *n);
  }
  EXPECT_EQ(answer, "127.0.0.1:" + resolved[1].str() + "\n");
}

}  // namespace
}  // namespace vantor::norvale_transport
