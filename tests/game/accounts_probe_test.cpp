// `vantor-probe account …` against the fake service, with the tokens in a real Secret Service
// on a private session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "game/accounts/account_service.h"
#include "game/accounts/oauth.h"
#include "game/accounts/session.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/credential_store.h"
#include "platform/loopback_tcp.h"
#include "platform/process.h"
#include "support/fake_lumwing.h"
#include "support/session_keyring.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace vantor::game::accounts {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct ProbeRun {
  // Stays -1 when the child could not be waited for or did not exit by itself, so it matches
  // neither the 0 nor the 1 the test expects.
  int code = -1;
  std::string out;
};

// Runs the probe as a real child process against the fake service and a private keyring. Each run
// is a new process, so a session carries over only through the keychain and the data directory
// that the runs share.
class AccountProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A keyring that cannot start gives its reason and the test is skipped, not failed. This comes
    // first, so a skipped test starts no fake service.
    if (auto why = keyring_.start()) GTEST_SKIP() << *why;
    fake_.start();
  }

  platform::SpawnOptions options(const std::string& command, const std::string& connect_to) {
    platform::SpawnOptions o;
    o.program = VANTOR_PROBE_EXE;
    // Every run gets the same data directory, which is how a later command finds the account an
    // earlier one saved.
    o.args = {"account", command, "--data-dir", dir_.path().string(), "--ca",
              test::test_ca_file(), "--connect-to", connect_to};
    // The child must use the private bus; the test process itself switches to it only while
    // reading the keychain.
    o.extra_environment = {{"DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address()}};
    // Standard error is discarded, so outputs_ gathers standard output alone.
    o.stderr_mode = platform::StreamMode::Null;
    return o;
  }

  // Blocks until the pipe reaches its end or a read fails, then returns what has arrived so far.
  static std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

  ProbeRun run(const std::string& command, std::string connect_to = "") {
    // An empty mapping means the running fake; the offline step passes its own to lead the
    // service's host elsewhere.
    if (connect_to.empty()) connect_to = fake_.connect_to();
    auto child = platform::spawn_process(options(command, connect_to));
    if (!child) throw std::runtime_error(child.error().full_text());
    ProbeRun result;
    // The output is drained before waiting. A child that filled the pipe would otherwise block on
    // its write while the test blocked on its exit.
    result.out = read_all(child->stdout_pipe().get());
    auto status = child->wait();
    result.code = status && status->exited ? status->code : -1;
    outputs_ += result.out;
    return result;
  }

  // sign-in: the probe prints the address, the test plays the browser.
  ProbeRun sign_in() {
    auto child = platform::spawn_process(options("sign-in", fake_.connect_to()));
    if (!child) throw std::runtime_error(child.error().full_text());
    std::string url;
    // One byte at a time, so reading stops exactly after the newline and the result line stays in
    // the pipe for read_all.
    char c;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') url += c;
    auto param = [&](const std::string& name) {
      size_t at = url.find("&" + name + "=");
      if (at == std::string::npos) at = url.find("?" + name + "=");
      // The 2 covers the leading & or ? and the equals sign: for "state" the value starts 7
      // characters after the match. For the last parameter find gives npos, and substr then runs
      // to the end of the address.
      size_t start = at + name.size() + 2;
      return httplib::detail::decode_url(url.substr(start, url.find('&', start) - start), true);
    };
    const std::string redirect = param("redirect_uri");
    const std::string host = redirect.substr(7, redirect.find('/', 7) - 7);
    const std::string code = test::random_canonical_token();
    // The fake has to know the code, its challenge and the redirect address before the callback
    // goes out, because the probe can redeem the code as soon as it receives it.
    fake_.authorize(code, param("code_challenge"), redirect);
    auto connection = platform::connect_loopback(
        static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1))));
    if (connection)
      (void)connection->write_all("GET /oauth/callback?state=" + param("state") +
                                  "&iss=https%3A%2F%2Faccount.lumwing.net&code=" + code +
                                  " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ProbeRun result;
    result.out = read_all(child->stdout_pipe().get());
    auto status = child->wait();
    result.code = status && status->exited ? status->code : -1;
    // The address is kept too, so the final search for secrets covers it as well as the result
    // line.
    outputs_ += url + "\n" + result.out;
    return result;
  }

  // Looks up the item under the same service and user names the launcher code builds. A failed
  // read and a missing item both come back as nullopt.
  std::optional<std::string> keychain_text() {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address().c_str());
    auto text = platform::system_credential_store()->read(
        {std::string(kSessionKeychainService),
         session_keychain_user(kLumwingServiceBase, test::kFakePlayerId)});
    return text ? *text : std::nullopt;
  }

  // A workspace file that does not exist reads as an empty string.
  std::string workspace_text() {
    std::ifstream in(dir_ / "workspace.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Throws on a workspace that cannot be parsed, so that nullopt means only that no account is
  // saved.
  std::optional<SavedAccount> saved_account() {
    auto stored = launcher_state::deserialize_stored_workspace(workspace_text());
    if (!stored) throw std::runtime_error(stored.error().full_text());
    return stored->workspace.lumwing_account;
  }

  test::SessionKeyring keyring_;
  test::FakeLumwing fake_;
  test::TempDir dir_;
  std::string outputs_;
};

TEST_F(AccountProbe, SignInRestoreAndSignOutWithTheTokensOnlyInTheKeychain) {
  const std::string player = std::string(test::kFakePlayerName) + " " + test::kFakePlayerId;
  auto signed_in = sign_in();
  ASSERT_EQ(signed_in.code, 0) << signed_in.out;
  EXPECT_EQ(signed_in.out, "signed-in " + player + "\n");
  auto stored = keychain_text();
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, HasSubstr(fake_.current_refresh_token()));
  EXPECT_EQ(saved_account(),
            (SavedAccount{lumwing_provider(), {test::kFakePlayerId, test::kFakePlayerName}, true}));
  // Collected before the next run, since the fake is asked for its current tokens and the restore
  // may replace them.
  std::vector<std::string> secrets = {fake_.current_refresh_token(), fake_.last_access_token()};

  auto restored = run("restore");
  ASSERT_EQ(restored.code, 0) << restored.out;
  EXPECT_EQ(restored.out, "restored " + player + "\n");
  EXPECT_THAT(*keychain_text(), HasSubstr(fake_.current_refresh_token()));
  secrets.push_back(fake_.current_refresh_token());
  secrets.push_back(fake_.last_access_token());

  // Offline: nothing reached the service, so the remembered session survives.
  auto offline = run("restore", std::string(test::kLumwingHost) + "=127.0.0.1:1");
  EXPECT_EQ(offline.code, 1);
  EXPECT_EQ(offline.out, "error: " + std::string(kOAuthNotConfirmed) + "\n");
  EXPECT_THAT(*keychain_text(), HasSubstr(fake_.current_refresh_token()));

  // Read before signing out, so the check of the revoke request does not depend on what the fake
  // still holds afterwards.
  const std::string last_refresh = fake_.current_refresh_token();
  auto signed_out = run("sign-out");
  ASSERT_EQ(signed_out.code, 0) << signed_out.out;
  EXPECT_EQ(signed_out.out, "signed-out\n");
  EXPECT_FALSE(keychain_text());
  EXPECT_FALSE(saved_account());
  // The exact list also proves what was not sent: sign-in needs the discovery and one token
  // request, restore one more token request, and the offline run adds nothing.
  EXPECT_EQ(fake_.paths(), (std::vector<std::string>{"/.well-known/oauth-authorization-server",
                                                     "/oauth/token", "/oauth/token",
                                                     "/oauth/revoke"}));
  EXPECT_EQ(fake_.requests().back().field("token"), last_refresh);

  // With the saved account gone, a second sign-out is an error and not a silent success.
  auto again = run("sign-out");
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "error: There is no saved Lumwing account.\n");

  for (const std::string& secret : secrets) {
    EXPECT_THAT(outputs_, Not(HasSubstr(secret)));
    EXPECT_THAT(workspace_text(), Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace vantor::game::accounts
