#include "norvale_transport/relay_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loopback_tcp.h"
#include "platform/socket_owner.h"
#include "support/fake_https_server.h"
#include "support/fake_relay.h"

namespace vantor::norvale_transport {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::RelayBehaviour;

// Long enough that only a fault makes a test reach it.
constexpr auto kStuck = std::chrono::seconds(20);
const std::string kRelayUrl = "wss://localhost/relay";

struct Started {
  RelayBridge bridge;
  uint16_t port = 0;
  std::string token;
};

Started start(const RelayTestOptions& options) {
  auto bridge = detail::start_relay_bridge_for_test(options);
  if (!bridge) throw std::runtime_error(bridge.error().full_text());
  std::smatch m;
  const std::string value = bridge->value();
  if (!std::regex_match(value, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{64})")))
    throw std::runtime_error("unexpected bridge value form");
  return Started{std::move(*bridge), static_cast<uint16_t>(std::stoi(m[1])), m[2]};
}

RelayTestOptions options_for(const FakeRelay& relay, RelayTimings timings = {}) {
  RelayTestOptions options;
  options.extra_ca_file = test::test_ca_file();
  options.connect_to = {"localhost=127.0.0.1:" + std::to_string(relay.port())};
  options.timings = timings;
  return options;
}

platform::TcpConnection connect_to(uint16_t port) {
  auto connection = platform::connect_loopback(port);
  if (!connection) throw std::runtime_error(connection.error().full_text());
  if (!connection->set_timeouts(kStuck, kStuck)) throw std::runtime_error("socket time-outs");
  return std::move(*connection);
}

// Everything the peer sends until it closes; none when the connection failed or stayed open.
std::optional<std::string> read_to_end(platform::TcpConnection& connection) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = connection.read_some(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

std::string read_exactly(platform::TcpConnection& connection, size_t size) {
  std::string out;
  char buffer[32768];
  while (out.size() < size) {
    auto n = connection.read_some(std::span(buffer, std::min(sizeof buffer, size - out.size())));
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

// One control request; the bridge's whole answer ("" when it closed without one).
std::optional<std::string> ask(uint16_t port, std::string_view line) {
  platform::TcpConnection control = connect_to(port);
  if (!control.write_all(line)) return std::nullopt;
  return read_to_end(control);
}

// The relay listener's port the bridge answers for the URL, or 0.
uint16_t relay_port(const Started& bridge, const std::string& url) {
  auto answer = ask(bridge.port, bridge.token + " " + url + "\n");
  std::smatch m;
  if (!answer || !std::regex_match(*answer, m, std::regex("127\\.0\\.0\\.1:([1-9][0-9]*)\n")))
    return 0;
  return static_cast<uint16_t>(std::stoi(m[1]));
}

bool round_trip(platform::TcpConnection& connection, const std::string& bytes) {
  return connection.write_all(bytes) && read_exactly(connection, bytes.size()) == bytes;
}

TEST(RelayBridge, DefaultTimingsAreTheRelayLimits) {
  const RelayTimings timings;
  EXPECT_EQ(timings.control, 3s);
  EXPECT_EQ(timings.connect, 10s);
  EXPECT_EQ(timings.send, 30s);
  EXPECT_EQ(timings.local_write, 30s);
  EXPECT_EQ(timings.keepalive, 20s);
  EXPECT_EQ(timings.silence, 60s);
}

TEST(RelayBridge, EachBridgeHasItsOwnPortAndToken) {
  auto first = start_relay_bridge();
  auto second = start_relay_bridge();
  ASSERT_TRUE(first && second);
  const std::regex form("127\\.0\\.0\\.1:[1-9][0-9]*/[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(first->value(), form));
  EXPECT_TRUE(std::regex_match(second->value(), form));
  const auto port = [](const std::string& v) { return v.substr(0, v.find('/')); };
  const auto token = [](const std::string& v) { return v.substr(v.find('/') + 1); };
  EXPECT_NE(port(first->value()), port(second->value()));
  EXPECT_NE(token(first->value()), token(second->value()));
}

TEST(RelayBridge, OneRelayUrlKeepsOneListenerForEveryRequest) {
  Started bridge = start({});
  const uint16_t port = relay_port(bridge, "wss://relay.example.net/friends");
  ASSERT_NE(port, 0);
  EXPECT_TRUE(platform::connect_loopback(port)) << "the answered port takes connections";
  EXPECT_EQ(relay_port(bridge, "wss://relay.example.net/friends"), port);
  EXPECT_EQ(relay_port(bridge, "wss://RELAY.example.NET:443/friends"), port);
  EXPECT_NE(relay_port(bridge, "wss://relay.example.net/other"), port);
}

TEST(RelayBridge, RefusedRequestsAreClosedWithoutAWord) {
  // A control connection that outlives a refusal would wait out this limit instead.
  RelayTestOptions options;
  options.timings.control = std::chrono::hours(1);
  Started bridge = start(options);
  std::string one_digit_off = bridge.token;
  one_digit_off[10] = one_digit_off[10] == '0' ? '1' : '0';
  std::string upper = bridge.token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string url = "wss://relay.example.net/";
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"token one digit off", one_digit_off + " " + url + "\n"},
      {"token in capitals", upper + " " + url + "\n"},
      {"token cut short", bridge.token.substr(1) + " " + url + "\n"},
      {"carriage return before the line feed", bridge.token + " " + url + "\r\n"},
      {"no space", bridge.token + url + "\n"},
      {"URL refused", bridge.token + " ws://relay.example.net/\n"},
      {"two spaces", bridge.token + "  " + url + "\n"},
      {"512 bytes without a line feed", std::string(kMaxControlRequestBytes, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(bridge.port, c.line), std::string()) << c.what;
  EXPECT_NE(relay_port(bridge, url), 0) << "a good request is still answered";
}

TEST(RelayBridge, NinthRelayUrlIsRefusedWhileTheKnownOnesAreAnswered) {
  Started bridge = start({});
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < kMaxRelayUrls; ++i) {
    ports.push_back(relay_port(bridge, "wss://relay.example.net/" + std::to_string(i)));
    ASSERT_NE(ports.back(), 0);
  }
  EXPECT_EQ(ask(bridge.port, bridge.token + " wss://relay.example.net/8\n"), std::string());
  for (size_t i = 0; i < kMaxRelayUrls; ++i)
    EXPECT_EQ(relay_port(bridge, "wss://relay.example.net/" + std::to_string(i)), ports[i]);
}

TEST(RelayBridge, ControlClientThatNeverEndsItsLineIsDisconnected) {
  RelayTestOptions options;
  options.timings.control = 100ms;
  Started bridge = start(options);
  platform::TcpConnection silent = connect_to(bridge.port);
  EXPECT_EQ(read_to_end(silent), std::string());
  EXPECT_EQ(ask(bridge.port, bridge.token + " wss://relay.example.net/"), std::string());
}

TEST(RelayBridge, NinthControlClientIsClosedAtOnceWhileEightWait) {
  RelayTestOptions options;
  options.timings.control = std::chrono::hours(1);
  Started bridge = start(options);
  std::vector<platform::TcpConnection> waiting;
  for (size_t i = 0; i < kMaxControlConnections; ++i) waiting.push_back(connect_to(bridge.port));
  // It sends nothing: a close with unread bytes would read as a reset, not the end.
  platform::TcpConnection ninth = connect_to(bridge.port);
  EXPECT_EQ(read_to_end(ninth), std::string());
}

TEST(RelayConnection, CarriesBytesBothWaysInOrderUntilTheClientCloses) {
  FakeRelay relay(RelayBehaviour::Echo);
  Started bridge = start(options_for(relay));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  ASSERT_TRUE(round_trip(client, "hello relay"));

  std::string mebibyte(1 << 20, '\0');
  for (size_t i = 0; i < mebibyte.size(); ++i) mebibyte[i] = static_cast<char>((i * 131) >> 7);
  std::jthread writer([&] { EXPECT_TRUE(client.write_all(mebibyte)); });
  EXPECT_TRUE(read_exactly(client, mebibyte.size()) == mebibyte);
  writer.join();

  const FakeRelay::Stats stats = relay.stats();
  EXPECT_EQ(stats.requested_protocol, kRelaySubprotocol);
  EXPECT_TRUE(stats.received == "hello relay" + mebibyte);
  for (size_t size : stats.message_sizes) EXPECT_LE(size, 32768u);

  // The client's end of stream ends the relay connection.
  client.close();
  EXPECT_TRUE(relay.wait_until([](const FakeRelay::Stats& s) { return s.ended == 1; }));
}

TEST(RelayConnection, RelaysThatMisbehaveAreCutOffBeforeAnyByteReachesTheClient) {
  struct Case {
    RelayBehaviour behaviour;
    const char* what;
    bool upgrades;
  };
  const Case cases[] = {
      {RelayBehaviour::NoSubprotocol, "no sub-protocol", true},
      {RelayBehaviour::WrongCaseSubprotocol, "sub-protocol in other letter case", true},
      {RelayBehaviour::NoUpgrade, "never finishes the upgrade", false},
      {RelayBehaviour::TextFrame, "sends a text message", true},
      {RelayBehaviour::Silent, "never answers a ping", true},
  };
  for (const Case& c : cases) {
    FakeRelay relay(c.behaviour);
    RelayTimings timings;
    timings.connect = c.behaviour == RelayBehaviour::NoUpgrade ? 300ms : kStuck;
    timings.keepalive = 50ms;
    timings.silence = 200ms;
    Started bridge = start(options_for(relay, timings));
    const uint16_t port = relay_port(bridge, kRelayUrl);
    ASSERT_NE(port, 0);
    platform::TcpConnection client = connect_to(port);
    EXPECT_EQ(read_to_end(client), std::string()) << c.what;
    // The relay's side counts its upgrade after writing it, so the bridge may have cut the
    // client off before the count lands.
    const size_t upgrades = c.upgrades ? 1u : 0u;
    relay.wait_until([&](const FakeRelay::Stats& s) { return s.upgrades >= upgrades; });
    const FakeRelay::Stats stats = relay.stats();
    EXPECT_EQ(stats.accepted, 1u) << c.what;
    EXPECT_EQ(stats.upgrades, upgrades) << c.what;
  }
}

TEST(RelayConnection, OnlyATrustedCertificateForTheHostOverTls12OrNewerIsTaken) {
  struct Case {
    const char* what;
    RelayBehaviour behaviour;
    bool trust_test_ca;
    std::string host;
  };
  const Case cases[] = {
      {"a certificate of an authority the bridge does not trust", RelayBehaviour::Echo, false,
       "localhost"},
      {"a certificate for other host names", RelayBehaviour::Echo, true, "relay.unnamed.test"},
      {"TLS 1.1", RelayBehaviour::OldTls, true, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRelay relay(c.behaviour);
    RelayTestOptions options = options_for(relay);
    if (!c.trust_test_ca) options.extra_ca_file.reset();
    options.connect_to = {c.host + "=127.0.0.1:" + std::to_string(relay.port())};
    Started bridge = start(options);
    const uint16_t port = relay_port(bridge, "wss://" + c.host + "/relay");
    ASSERT_NE(port, 0);
    platform::TcpConnection client = connect_to(port);
    EXPECT_EQ(read_to_end(client), std::string());
    const FakeRelay::Stats stats = relay.stats();
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(stats.upgrades, 0u);
  }
}

// The relay keeps its connection open after it: only the bridge ends the client's stream, and
// it must not wait for the relay to go first.
TEST(RelayConnection, ACloseMessageOrAnOversizedFrameEndsTheConnectionAtOnce) {
  struct Case {
    RelayBehaviour behaviour;
    const char* what;
    std::string delivered;
  };
  const Case cases[] = {
      {RelayBehaviour::CloseAfterData, "data, then a Close message", "last words"},
      {RelayBehaviour::OversizedHeader, "a frame header announcing 2^63 - 1 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRelay relay(c.behaviour);
    // Keep-alive and silence limits far beyond the client's read time-out: they cannot be
    // what ends the connection.
    RelayTimings timings;
    timings.keepalive = 10 * kStuck;
    timings.silence = 10 * kStuck;
    Started bridge = start(options_for(relay, timings));
    const uint16_t port = relay_port(bridge, kRelayUrl);
    ASSERT_NE(port, 0);
    platform::TcpConnection client = connect_to(port);
    EXPECT_EQ(read_to_end(client), c.delivered);
  }
}

TEST(RelayConnection, RelayThatOnlyAnswersPingsKeepsTheConnection) {
  FakeRelay relay(RelayBehaviour::Echo);
  RelayTimings timings;
  timings.keepalive = 20ms;
  timings.silence = 100ms;
  Started bridge = start(options_for(relay, timings));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  // Enough pings that the connection has outlived the silence limit many times over.
  ASSERT_TRUE(relay.wait_until([](const FakeRelay::Stats& s) { return s.pings >= 15; }));
  EXPECT_TRUE(round_trip(client, "still here"));
}

TEST(RelayConnection, WriteLimitsRunFromEachWriteAndEndOneThatStalls) {
  FakeRelay relay(RelayBehaviour::Echo);
  RelayTimings timings;
  timings.send = 100ms;
  timings.local_write = 100ms;
  Started bridge = start(options_for(relay, timings));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  // Messages that each meet their limit keep the connection far past the first one's.
  const auto until = std::chrono::steady_clock::now() + 600ms;
  for (size_t trip = 0; std::chrono::steady_clock::now() < until; ++trip)
    ASSERT_TRUE(round_trip(client, "message " + std::to_string(trip)));
  EXPECT_EQ(relay.stats().ended, 0);

  // A client that no longer reads stalls the writes to it until the limit ends them.
  std::jthread writer([&] {
    const std::string mebibyte(1 << 20, 'w');
    for (int i = 0; i < 256 && client.write_all(mebibyte); ++i) {
    }
  });
  EXPECT_TRUE(relay.wait_until([](const FakeRelay::Stats& s) { return s.ended == 1; }));
}

// A server's frame: `first` is its first byte (FIN, opcode), the length in its shortest form
// unless `length_bytes` asks for a longer one; never masked.
std::string server_frame(uint8_t first, const std::string& payload, size_t length_bytes = 0) {
  std::string out(1, static_cast<char>(first));
  const uint64_t size = payload.size();
  if (length_bytes == 0) length_bytes = size < 126 ? 0 : size <= 0xFFFF ? 2 : 8;
  if (length_bytes == 0) {
    out += static_cast<char>(size);
  } else {
    out += static_cast<char>(length_bytes == 2 ? 126 : 127);
    for (size_t i = length_bytes; i-- > 0;) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return out + payload;
}

// The bytes cut at growing offsets, so headers and payloads end up split across the relay's
// writes (and so across TLS records and the bridge's reads).
std::vector<std::string> cut_growing(const std::string& bytes) {
  std::vector<std::string> pieces;
  size_t at = 0, step = 1, before = 1;
  while (at < bytes.size()) {
    pieces.push_back(bytes.substr(at, step));
    at += step;
    step += std::exchange(before, step);
  }
  return pieces;
}

RelayTimings without_keepalive() {
  RelayTimings timings;
  timings.keepalive = 10 * kStuck;
  timings.silence = 10 * kStuck;
  return timings;
}

TEST(RelayConnection, SplitAndFragmentedMessagesArriveWholeAndPingsAreAnswered) {
  std::string large(65536, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::string medium(300, 'm');
  const std::string script = server_frame(0x02, "hel") + server_frame(0x89, "p1") +
                             server_frame(0x00, "lo") + server_frame(0x00, "") +
                             server_frame(0x80, " ") + server_frame(0x8A, "unasked") +
                             server_frame(0x82, medium) + server_frame(0x82, "") +
                             server_frame(0x82, large) + server_frame(0x82, "end");
  FakeRelay relay(RelayBehaviour::Scripted, cut_growing(script));
  Started bridge = start(options_for(relay, without_keepalive()));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  const std::string expected = "hello " + medium + large + "end";
  EXPECT_TRUE(read_exactly(client, expected.size()) == expected);
  // The relay's stream refuses unmasked client frames: the echo shows the bridge's masked.
  EXPECT_TRUE(round_trip(client, "and back"));
  EXPECT_EQ(relay.stats().pongs, std::vector<std::string>{"p1"});
}

TEST(RelayConnection, FramesInTheUpgradeAnswersWriteAreCarried) {
  FakeRelay relay(RelayBehaviour::ScriptedRawUpgrade,
                  {server_frame(0x82, "first"), server_frame(0x82, " second")});
  Started bridge = start(options_for(relay, without_keepalive()));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  EXPECT_EQ(read_exactly(client, 12), "first second");
}

TEST(RelayConnection, FramesAgainstTheProtocolEndTheConnectionBeforeTheirMessageIsCarried) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string mask = "\x01\x02\x03\x04";
  const Case cases[] = {
      {"a masked frame", std::string("\x82\x81", 2) + mask + "i"},
      {"a reserved opcode", server_frame(0x83, "hello")},
      {"a reserved bit", server_frame(0xC2, "hello")},
      {"a continuation of no message", server_frame(0x80, "hello")},
      {"a new message inside a fragmented one", server_frame(0x02, "a") + server_frame(0x82, "b")},
      {"a fragmented ping", server_frame(0x09, "p")},
      {"a ping of 126 bytes", server_frame(0x89, std::string(126, 'p'))},
      {"a length in a longer form than it needs", server_frame(0x82, "hello", 2)},
      {"a message over 65,536 bytes in two fragments",
       server_frame(0x02, std::string(40000, 'a')) + server_frame(0x80, std::string(30000, 'b'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRelay relay(RelayBehaviour::Scripted, {c.bytes});
    Started bridge = start(options_for(relay, without_keepalive()));
    const uint16_t port = relay_port(bridge, kRelayUrl);
    ASSERT_NE(port, 0);
    platform::TcpConnection client = connect_to(port);
    EXPECT_EQ(read_to_end(client), std::string());
  }
}

TEST(RelayConnection, ARelayThatStopsReadingEndsAtTheSendLimit) {
  FakeRelay relay(RelayBehaviour::Silent);
  RelayTimings timings = without_keepalive();
  timings.send = 200ms;
  Started bridge = start(options_for(relay, timings));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  std::jthread writer([&] {
    const std::string mebibyte(1 << 20, 's');
    for (int i = 0; i < 256 && client.write_all(mebibyte); ++i) {
    }
  });
  EXPECT_EQ(read_to_end(client), std::string());
}

TEST(RelayConnection, SixtyFifthConnectionIsClosedAtOnceWhileTheOthersGoOn) {
  FakeRelay relay(RelayBehaviour::Echo);
  Started bridge = start(options_for(relay));
  const uint16_t first_port = relay_port(bridge, kRelayUrl);
  const uint16_t second_port = relay_port(bridge, kRelayUrl + "/2");
  ASSERT_TRUE(first_port != 0 && second_port != 0);
  std::vector<platform::TcpConnection> open;
  for (size_t i = 0; i < kMaxRelayConnections; ++i) {
    open.push_back(connect_to(i % 2 ? second_port : first_port));
    ASSERT_TRUE(round_trip(open.back(), "n" + std::to_string(i))) << i;
  }
  platform::TcpConnection extra = connect_to(second_port);
  EXPECT_EQ(read_to_end(extra), std::string());
  EXPECT_TRUE(round_trip(open.front(), "still carried"));
  EXPECT_TRUE(round_trip(open.back(), "still carried"));
}

TEST(RelayConnection, ConnectionsOfAnotherUserOrAnUnknownOwnerAreRefused) {
  struct Case {
    const char* what;
    platform::detail::SocketOwnerLookup lookup;
  };
  const Case cases[] = {
      {"another user",
       [](const platform::SocketEnd&, const platform::SocketEnd&) -> Result<uint32_t> {
         return platform::current_user_id() + 1;
       }},
      {"tables unreadable",
       [](const platform::SocketEnd&, const platform::SocketEnd&) -> Result<uint32_t> {
         return fail("The socket tables cannot be read");
       }},
  };
  FakeRelay relay(RelayBehaviour::Echo);
  Started bridge = start(options_for(relay));
  const uint16_t port = relay_port(bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  for (const Case& c : cases) {
    platform::detail::ScopedSocketOwnerLookup lookup(c.lookup);
    platform::TcpConnection client = connect_to(port);
    EXPECT_EQ(read_to_end(client), std::string()) << c.what;
  }
  EXPECT_EQ(relay.stats().accepted, 0u);
  platform::TcpConnection own = connect_to(port);
  EXPECT_TRUE(round_trip(own, "own user"));
}

TEST(RelayBridge, DroppingTheHandleClosesEveryListenerAndConnection) {
  FakeRelay relay(RelayBehaviour::Echo);
  auto bridge = std::make_optional(start(options_for(relay)));
  const uint16_t control_port = bridge->port;
  const uint16_t port = relay_port(*bridge, kRelayUrl);
  ASSERT_NE(port, 0);
  platform::TcpConnection client = connect_to(port);
  ASSERT_TRUE(round_trip(client, "before"));

  bridge.reset();
  EXPECT_TRUE(read_to_end(client).has_value()) << "the carried connection is closed";
  EXPECT_FALSE(platform::connect_loopback(control_port));
  EXPECT_FALSE(platform::connect_loopback(port));
}

}  // namespace
}  // namespace vantor::norvale_transport
