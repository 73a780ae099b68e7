/*
 * Checks how network settings are validated, clamped, kept for the whole process and turned into
 * HTTP clients, and which route a request takes under each proxy mode. The order is apply first,
 * client second: a client built earlier keeps the numbers it was built with. Since the settings
 * are process-wide, the fixture restores the defaults after its tests, and the two tests that need
 * an untouched or a broken store run in a child process. The proxy tests place a CONNECT proxy in
 * front of a loopback HTTPS fake and read the route taken from the proxy's log.
 */
#include "game/download/network_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>

#include "net_test_support.h"
#include "support/fake_connect_proxy.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"

namespace vantor::game::download {
namespace {

using testing::client_for;
using testing::options_for;

// Every test here leaves the process-wide settings at their defaults.
class NetworkSettingsTest : public ::testing::Test {
 protected:
  // Asserted, because a reset that failed would carry one test's settings into the next.
  void TearDown() override { ASSERT_TRUE(apply_network_settings(NetworkSettings{})); }
};

// The password lives as long as the settings do: it is held where it is wiped on release.
static_assert(std::is_same_v<decltype(NetworkSettings::proxy_password), records::SecretString>);
static_assert(std::is_same_v<decltype(ProxyCredentials::password), records::SecretString>);

// Fields outside the proxy keep their defaults, so a case built here can be refused only for its
// proxy part.
NetworkSettings custom(std::string url, std::string user = "", std::string password = "") {
  NetworkSettings s;
  s.proxy_mode = ProxyMode::Custom;
  s.proxy_url = std::move(url);
  s.proxy_username = std::move(user);
  s.proxy_password = records::SecretString(std::move(password));
  return s;
}

// Runs `body` in a fresh copy of the test binary, whose process-wide settings no other test
// has touched; a failed expectation inside makes the child exit with 1.
void in_fresh_process(const std::function<void()>& body) {
  // The "threadsafe" style starts the binary again and runs just this test up to the exit check. A
  // plain fork would copy whatever settings earlier tests had already applied in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failures recorded in the child do not reach the parent's results, so the exit code carries
  // them. The explicit exit also ends the child once the body returns.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NetworkSettingsDefaults, HoldBeforeAnythingIsApplied) {
  in_fresh_process([] {
    auto settings = current_network_settings();
    EXPECT_TRUE(settings);
    EXPECT_EQ(settings->proxy_mode, ProxyMode::System);
    EXPECT_EQ(configured_download_concurrency(), 6u);
    auto client = shared_http_client(make_cancel_flag());
    EXPECT_TRUE(client);
    const auto& config = client->http->config();
    EXPECT_EQ(config.proxy, ProxyChoice::System);
    EXPECT_EQ(config.connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(config.request_timeout, std::chrono::seconds(600));
    // The request time-out is the whole request's limit; the least rate guards on its own
    // short window, so a trickling server is cut off long before.
    EXPECT_EQ(config.attempt_deadline, std::chrono::seconds(600));
    EXPECT_EQ(config.low_speed_limit, 100u);
    EXPECT_EQ(config.low_speed_window, std::chrono::seconds(30));
    EXPECT_TRUE(config.https_only);
    EXPECT_EQ(config.user_agent, "Vantor/0.1.0 (Minecraft launcher)");
    EXPECT_EQ(client->attempts, 3u);
    // The plain client is not the shared download client: its whole request gets 30 seconds
    // instead of 600, and it sends no user agent of its own.
    auto builder = build_http_client();
    EXPECT_EQ(builder->config().request_timeout, std::chrono::seconds(30));
    EXPECT_TRUE(builder->config().user_agent.empty());
  });
}

TEST(NetworkSettingsPoisoned, EveryUseReportsTheSettingsUnavailable) {
  in_fresh_process([] {
    // The exception escapes the store's write callback, and from then on the store answers with an
    // error. Even applying the defaults is refused, so no reset could repair it; that is why this
    // runs in a process of its own.
    try {
      detail::network_settings_store().write(
          [](NetworkSettings&) { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    const std::string unavailable = "Network configuration unavailable";
    EXPECT_EQ(apply_network_settings(NetworkSettings{}).error().full_text(), unavailable);
    EXPECT_EQ(current_network_settings().error().full_text(), unavailable);
    EXPECT_EQ(build_http_client().error().full_text(), unavailable);
    EXPECT_EQ(shared_http_client(make_cancel_flag()).error().full_text(), unavailable);
    // This accessor returns a bare number and cannot report an error, so a broken store yields the
    // default of 6.
    EXPECT_EQ(configured_download_concurrency(), 6u);
  });
}

TEST_F(NetworkSettingsTest, ValidatesTheCustomProxyOnly) {
  const std::pair<NetworkSettings, const char*> cases[] = {
      {custom("socks5://127.0.0.1:1080"), "Proxy must use http:// or https://"},
      {custom("127.0.0.1:8080"), "Invalid proxy URL: relative URL without a base"},
      {custom("proxy.example:8080"), "Proxy must use http:// or https://"},
      {custom("http://proxy.example:99999"), "Invalid proxy URL: invalid port number"},
      {custom(""), "Invalid proxy URL: relative URL without a base"},
      {custom("http://proxy.example:3128"), nullptr},
      {custom("https://proxy.example"), nullptr},
  };
  for (const auto& [settings, error] : cases) {
    auto result = apply_network_settings(settings);
    // The separate check and the apply step must agree on each case.
    EXPECT_EQ(validate_proxy_url(settings).has_value(), error == nullptr) << settings.proxy_url;
    if (error) {
      ASSERT_FALSE(result) << settings.proxy_url;
      EXPECT_EQ(result.error().full_text(), error);
    } else {
      EXPECT_TRUE(result) << settings.proxy_url;
    }
  }
  // Outside Custom mode the address is neither checked nor dropped; it comes back exactly as it
  // was given.
  for (auto mode : {ProxyMode::System, ProxyMode::Direct}) {
    NetworkSettings s;
    s.proxy_mode = mode;
    s.proxy_url = "not a url";
    ASSERT_TRUE(apply_network_settings(s));
    EXPECT_EQ(current_network_settings()->proxy_url, "not a url");
  }
}

TEST_F(NetworkSettingsTest, ARefusedProxyLeavesThePreviousSettings) {
  NetworkSettings first;
  first.attempts = 7;
  ASSERT_TRUE(apply_network_settings(first));
  NetworkSettings refused = custom("socks5://x");
  // Two attempts would be valid on their own, so reading 7 afterwards shows that a refused apply
  // stores none of the fields, not merely that it skips the proxy.
  refused.attempts = 2;
  ASSERT_FALSE(apply_network_settings(refused));
  EXPECT_EQ(current_network_settings()->attempts, 7u);
  EXPECT_EQ(current_network_settings()->proxy_mode, ProxyMode::System);
}

TEST_F(NetworkSettingsTest, ClampsTheNumbers) {
  struct Case {
    uint64_t connect, request;
    size_t downloads;
    uint32_t attempts;
    uint64_t want_connect, want_request;
    size_t want_downloads;
    uint32_t want_attempts;
  };
  // Each row holds four inputs and then the four stored values: below the ranges, above them, and
  // inside them. A connect time-out of 0 becomes 5 and 500 becomes 120, while 30 stays 30.
  const Case cases[] = {
      {0, 1, 0, 0, 5, 15, 1, 1},
      {500, 4000, 64, 25, 120, 1800, 16, 10},
      {30, 900, 8, 4, 30, 900, 8, 4},
  };
  for (const auto& c : cases) {
    NetworkSettings s;
    s.connect_timeout = c.connect;
    s.request_timeout = c.request;
    s.concurrent_downloads = c.downloads;
    s.attempts = c.attempts;
    ASSERT_TRUE(apply_network_settings(s));
    auto now = current_network_settings();
    EXPECT_EQ(now->connect_timeout, c.want_connect);
    EXPECT_EQ(now->request_timeout, c.want_request);
    EXPECT_EQ(now->concurrent_downloads, c.want_downloads);
    // The accessor must follow the clamped number: 64 requested downloads give 16 here too.
    EXPECT_EQ(configured_download_concurrency(), c.want_downloads);
    EXPECT_EQ(now->attempts, c.want_attempts);
  }
}

TEST_F(NetworkSettingsTest, ClientsAreSnapshotsOfTheSettings) {
  test::FakeHttpsServer fake;
  fake.start();
  NetworkSettings three;
  three.attempts = 3;
  ASSERT_TRUE(apply_network_settings(three));
  // Built while the setting is 3 but examined after 5 is applied; a client that looked the
  // settings up on use would report 5.
  auto before = shared_http_client(make_cancel_flag(), options_for(fake));
  NetworkSettings five;
  five.attempts = 5;
  five.connect_timeout = 7;
  five.request_timeout = 1800;
  ASSERT_TRUE(apply_network_settings(five));
  auto after = shared_http_client(make_cancel_flag(), options_for(fake));
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->attempts, 3u);
  EXPECT_EQ(after->attempts, 5u);
  EXPECT_EQ(after->http->config().connect_timeout, std::chrono::seconds(7));
  EXPECT_EQ(after->http->config().attempt_deadline, std::chrono::seconds(1800));
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. One byte left over gives
// two digits and "==", two give three digits and "=". The 12 bytes of "alice:s3cret" make four
// full groups, so 16 digits and no padding.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to an unsigned byte keeps a character above 127 from sign-extending into the other
    // bits of the group.
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A fake service and a CONNECT proxy in front of it; requests name the real host and carry
// no connect-to override, so only the proxy can bring them to the fake.
class Proxies : public NetworkSettingsTest {
 protected:
  void SetUp() override {
    fake_.server().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("through", "text/plain");
    });
    fake_.start();
    // The proxy is given the fake's port, so the fake has to be started first.
    proxy_ = std::make_unique<test::FakeConnectProxy>(fake_.port());
  }
  // Builds a new client on each call, so it follows the settings applied just before. The single
  // attempt keeps a retry from adding a CONNECT to the counts the tests compare.
  Result<std::string> fetch() {
    HttpTestOptions ca_only;
    ca_only.extra_ca_file = test::test_ca_file();
    VANTOR_TRY(DownloadClient client, shared_http_client(make_cancel_flag(), ca_only));
    client.attempts = 1;
    return fetch_bytes_limited(client, "https://piston-meta.mojang.com/doc");
  }
  test::FakeHttpsServer fake_;
  std::unique_ptr<test::FakeConnectProxy> proxy_;
  // Held as members so that they cover the whole test body: an exception list or catch-all proxy
  // set on the machine must not change the route.
  test::ScopedEnv no_proxy_{"NO_PROXY", nullptr};
  test::ScopedEnv no_proxy_lower_{"no_proxy", nullptr};
  test::ScopedEnv all_proxy_{"ALL_PROXY", nullptr};
};

TEST_F(Proxies, CustomSendsBasicCredentialsOnlyWithAUserName) {
  const std::pair<NetworkSettings, std::string> cases[] = {
      {custom(proxy_->url(), "alice", "s3cret"), "Basic " + base64("alice:s3cret")},
      {custom(proxy_->url(), "alice", ""), "Basic " + base64("alice:")},
      {custom(proxy_->url(), "", "s3cret"), ""},
  };
  // The proxy's log grows through the loop: after case i it has i + 1 entries, and the newest is
  // at index i.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(apply_network_settings(cases[i].first));
    auto body = fetch();
    ASSERT_TRUE(body) << body.error().full_text();
    EXPECT_EQ(*body, "through");
    auto connects = proxy_->connects();
    ASSERT_EQ(connects.size(), i + 1);
    EXPECT_EQ(connects[i].request_line, "CONNECT piston-meta.mojang.com:443 HTTP/1.1");
    EXPECT_EQ(connects[i].proxy_authorization, cases[i].second);
  }
}

TEST_F(Proxies, CustomIgnoresTheEnvironmentsExceptions) {
  // A client that honoured this wildcard would bypass the proxy, so the one logged CONNECT is the
  // proof that Custom does not.
  test::ScopedEnv everything_direct("NO_PROXY", "*");
  ASSERT_TRUE(apply_network_settings(custom(proxy_->url())));
  ASSERT_TRUE(fetch());
  EXPECT_EQ(proxy_->connects().size(), 1u);
}

TEST_F(Proxies, SystemUsesTheEnvironmentAndDirectIgnoresIt) {
  // Both spellings are set, so the result does not depend on which one is consulted.
  test::ScopedEnv upper("HTTPS_PROXY", proxy_->url().c_str());
  test::ScopedEnv lower("https_proxy", proxy_->url().c_str());
  ASSERT_TRUE(apply_network_settings(NetworkSettings{}));
  auto body = fetch();
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(proxy_->connects().size(), 1u);

  NetworkSettings direct;
  direct.proxy_mode = ProxyMode::Direct;
  ASSERT_TRUE(apply_network_settings(direct));
  // Without the proxy nothing else would lead the real host name to the fake, so this client
  // carries the connect-to override. The proxy variables are still set, and the expected count of
  // 1 is the CONNECT of the System fetch above.
  auto client = client_for(fake_);
  ASSERT_TRUE(fetch_bytes_limited(client, "https://piston-meta.mojang.com/doc"));
  EXPECT_EQ(proxy_->connects().size(), 1u) << "Direct must not go through the proxy";
}

TEST_F(Proxies, CredentialsNeverAppearInAnError) {
  // Starting and stopping a server yields a port that was just in use and has no listener now, so
  // the fetch fails while connecting to a proxy that has credentials.
  test::FakeHttpsServer stopped;
  stopped.start();
  const std::string closed_port = std::to_string(stopped.port());
  stopped.stop();
  ASSERT_TRUE(
      apply_network_settings(custom("http://127.0.0.1:" + closed_port, "alice", "s3cret-pw")));
  auto body = fetch();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().full_text().find("s3cret-pw"), std::string::npos)
      << body.error().full_text();
}

}  // namespace
}  // namespace vantor::game::download
