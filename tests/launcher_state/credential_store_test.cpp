#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

// Reads one line from a pipe; none when it closes first.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

void exercise(CredentialStore& store) {
  const CredentialKey key{"org.lumwingteam.vantorkin.test", "someone"};
  const CredentialKey other{"org.lumwingteam.vantorkin.test", "someone-else"};
  auto missing = store.read(key);
  ASSERT_TRUE(missing) << missing.error().full_text();
  EXPECT_FALSE(*missing);

  auto written = store.write(key, "s3cret \"quoted\" \u00e9");
  ASSERT_TRUE(written) << written.error().full_text();
  ASSERT_TRUE(store.write(other, "other"));
  EXPECT_EQ(store.read(key).value(), "s3cret \"quoted\" \u00e9");
  ASSERT_TRUE(store.write(key, "replaced"));
  EXPECT_EQ(store.read(key).value(), "replaced");

  EXPECT_EQ(store.remove(key).value(), true);
  EXPECT_EQ(store.remove(key).value(), false);
  EXPECT_FALSE(store.read(key).value());
  EXPECT_EQ(store.read(other).value(), "other");
}

TEST(MemoryCredentialStore, KeepsEntriesApartAndReportsAnUnreachableStore) {
  MemoryCredentialStore store;
  exercise(store);
  store.set_available(false);
  auto r = store.read({"s", "u"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "The credential store is unavailable");
  EXPECT_FALSE(store.write({"s", "u"}, "x"));
}

// The real Secret Service: a private session bus with its own keyring daemon, unlocked with
// an empty password, in a throwaway home so the user's keyrings are never touched.
TEST(SystemCredentialStore, StoresReadsAndRemovesThroughTheSecretService) {
  test::TempDir home;
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);

  SpawnOptions options;
  options.program = "dbus-run-session";
  options.args = {"--", "sh", "-c",
                  "echo \"BUS $DBUS_SESSION_BUS_ADDRESS\"; "
                  "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                  "&& echo READY; exec cat >/dev/null"};
  options.extra_environment = {{"HOME", home.path().string()},
                               {"XDG_RUNTIME_DIR", (home / "run").string()},
                               {"XDG_DATA_HOME", (home / "share").string()},
                               {"XDG_CONFIG_HOME", (home / "config").string()}};
  options.stdin_mode = StreamMode::Pipe;
  options.stderr_mode = StreamMode::Null;
  auto child = spawn_process(options);
  if (!child) GTEST_SKIP() << "D-Bus cannot start here: " << child.error().full_text();

  auto bus = read_line(child->stdout_pipe().get());
  if (!bus || !bus->starts_with("BUS unix:")) {
    child->stdin_pipe().reset();
    (void)child->wait();
    GTEST_SKIP() << "D-Bus cannot start here: dbus-run-session gave no session bus";
  }
  auto ready = read_line(child->stdout_pipe().get());
  ASSERT_EQ(ready, "READY") << "gnome-keyring-daemon did not start on the session bus";

  {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->substr(4).c_str());
    exercise(*system_credential_store());
  }
  child->stdin_pipe().reset();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->describe();
}

}  // namespace
}  // namespace vantor::platform
