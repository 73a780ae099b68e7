/*
 * Exercises the local session server end to end over real loopback connections, with a fake
 * service standing in for the upstream. A test sets the fake's answers, starts a server on the
 * shared account session, sends raw requests and compares status and body exactly; the fake's
 * record of received requests shows what was relayed and what was refused locally. Later tests
 * hold, trickle or abandon connections to check limits, deadlines and shutdown. The last two tests
 * need no running server and check refusals at start and the making of secrets.
 */
#include "account_state/session_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "../game/net_test_support.h"
#include "account_state/session_test_support.h"
#include "platform/loopback_tcp.h"
#include "platform/secure_random.h"
#include "records/json.h"
#include "support/fake_lumwing_sessions.h"

namespace vantor::test {
namespace {

using account_state::LocalSessionServer;
using account_state::SessionServerLimits;
using game::accounts::AccountEnvironment;
using game::accounts::SharedAccountSession;

// An expiry that keeps a join from renewing the session first. Tests that compare the fake's
// recorded requests would otherwise see a token request among them. Expiry 0 is the opposite case,
// used where renewal is wanted.
constexpr uint64_t kFarFuture = 4'000'000'000;
// The 403 body for a join whose token, profile or server id does not fit the local session, and
// for a body that is JSON but not an object.
const std::string kInvalidLocal =
    R"({"error":"ForbiddenOperationException","errorMessage":"Invalid local session"})";
// Expected with status 502 and for a poisoned session or a refused relay. An upstream failure of a
// join gives 503 with a shorter message, so the two texts are not interchangeable.
const std::string kServiceError =
    R"({"error":"ServiceUnavailable","errorMessage":"Lumwing is unavailable. Try again."})";

// Pastes the values in without JSON escaping, so they must not hold quotes or backslashes. Member
// order and the lack of spaces match what the server sends upstream.
std::string join_body(std::string_view token, std::string_view profile, std::string_view server) {
  return fmt::format(R"({{"accessToken":"{}","selectedProfile":"{}","serverId":"{}"}})", token,
                     profile, server);
}

class SessionServerTest : public ::testing::Test {
 protected:
  // The fake must run before connect_to() is read. The server is left to start(), so a test can
  // still change env_, session_ or the limits, which are handed over only there.
  void SetUp() override {
    fake_.start();
    env_.http_test.extra_ca_file = test_ca_file();
    env_.http_test.connect_to = {fake_.connect_to()};
    session_ = game::accounts::make_shared_session(signed_in_session(kFarFuture));
  }

  // Parses the address again on each call because every server has a root of its own. A test that
  // starts a second server through here resets server_ first, so the old one is gone before the
  // new one runs.
  void start(const SessionServerLimits& limits = {}) {
    auto server = account_state::start_local_session_server(
        env_, session_, records::SecretString(std::string(kLocalToken)), limits);
    ASSERT_TRUE(server) << server.error().full_text();
    server_.emplace(std::move(*server));
    address_ = parse_api_root(server_->api_root());
  }

  // `below_root` begins with a slash and is appended to a root that has no trailing one:
  // "/publickeys" becomes "/", 48 hex digits and "/publickeys".
  RawReply send(std::string_view method, std::string_view below_root, std::string_view body = {}) {
    return raw_exchange(address_.port,
                        request_text(method, address_.root + std::string(below_root), body));
  }
  // Sends the bytes untouched, for malformed requests; the caller has to put the root into the
  // request line itself.
  RawReply raw(std::string_view bytes) { return raw_exchange(address_.port, bytes); }

  // Members are destroyed in reverse order, so the server goes before the session and before the
  // fake it connects to. Keep server_ below them.
  FakeLumwingSessions fake_;
  AccountEnvironment env_;
  SharedAccountSession session_;
  std::optional<LocalSessionServer> server_;
  ServerAddress address_;
};

TEST_F(SessionServerTest, DiscoveryNamesEveryEndpointUnderTheRandomRoot) {
  start();
  ASSERT_TRUE(server_->api_root().starts_with("http://127.0.0.1:"));
  // One slash and 48 hex digits make 49 characters.
  EXPECT_EQ(address_.root.size(), 49u);
  // api_root() ends with a slash, which is cut off here so that the joined URL does not contain
  // two in a row.
  EXPECT_EQ(server_->discovery_url(),
            server_->api_root().substr(0, server_->api_root().size() - 1) + "/discovery");
  RawReply reply = send("GET", "/discovery");
  std::string base = server_->api_root().substr(0, server_->api_root().size() - 1);
  EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200 Result\r\n")) << reply.head;
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  // In the format string {0} is the base URL, used five times, and doubled braces give single
  // ones. The tripled-looking {{profileId}} and {{name}} therefore come out as literal {profileId}
  // and {name} placeholders for the client to fill in. Comparing the whole text also fixes member
  // order and spacing.
  EXPECT_EQ(
      reply.body,
      fmt::format(
          R"({{"environment":"lumwing","product":"minecraft","discovery":{{)"
          R"("session":{{"endpoints":{{"join":{{"uri":"{0}/sessionserver/session/minecraft/join"}},)"
          R"("verify":{{"uri":"{0}/sessionserver/session/minecraft/hasJoined"}},)"
          R"("getProfileById":{{"uri":"{0}/sessionserver/session/minecraft/profile/{{profileId}}"}}}}}},)"
          R"("profiles":{{"endpoints":{{"getByName":{{"uri":"{0}/profiles/{{name}}"}}}}}},)"
          R"("player":{{"endpoints":{{}}}},)"
          R"("authentication":{{"endpoints":{{"getPublicKeys":{{"uri":"{0}/publickeys"}}}}}}}}}})",
          base));
  // Two servers never share a root.
  auto other = account_state::start_local_session_server(
      env_, session_, records::SecretString(std::string(kLocalToken)));
  ASSERT_TRUE(other);
  // Compares the roots alone; the ports differ anyway while both servers are listening.
  EXPECT_NE(parse_api_root(other->api_root()).root, address_.root);
}

// No answers are set on the fake here, and the check at the end demands that it saw no request at
// all.
TEST_F(SessionServerTest, RoutesThatNeverReachTheService) {
  start();
  std::string upper_root = address_.root;
  // An upper-case root must be refused, so the root is compared by exact case. The cast matters
  // because toupper is undefined for negative char values.
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string method;
    std::string target;  // absolute
    int status;
    std::string body;
  };
  const std::string& r = address_.root;
  // The rows cover the root (missing, wrong case, one character too many), the method (case
  // matters, HEAD is not GET), then names, ids and queries. The long name has 17 letters, the
  // dashed id is refused although its digits would do, and `unsigned` does not accept TRUE. Only
  // the plain key list gives 200.
  const Case cases[] = {
      {"GET", r, 404, "{}"},
      {"GET", "/discovery", 404, "{}"},
      {"GET", upper_root + "/discovery", 404, "{}"},
      {"GET", r + "x/discovery", 404, "{}"},
      {"HEAD", r + "/discovery", 404, "{}"},
      {"PUT", r + "/publickeys", 404, "{}"},
      {"get", r + "/publickeys", 404, "{}"},
      {"POST", r + "/publickeys", 404, "{}"},
      {"GET", r + "/publickeys", 200, R"({"profilePropertyKeys":[],"playerCertificateKeys":[]})"},
      {"GET", r + "/profiles/Name-1", 404, "{}"},
      {"GET", r + "/profiles/ABCDEFGHIJKLMNOPQ", 404, "{}"},
      {"GET", r + "/sessionserver/session/minecraft/profile/01234567-89ab-cdef-0123-456789abcdef",
       404, "{}"},
      {"GET",
       r + "/sessionserver/session/minecraft/profile/"
           "0123456789abcdef0123456789abcdef?unsigned=TRUE",
       404, "{}"},
      {"GET", r + "/sessionserver/session/minecraft/hasJoined?username=a&token=b", 404, "{}"},
      {"GET", r + "/sessionserver/session/minecraft/hasJoined?username=" + std::string(256, 'a'),
       404, "{}"},
      {"GET", r + "/sessionserver/session/minecraft/hasJoined?username=a#b", 404, "{}"},
      {"GET", r + "/sessionserver/session/minecraft/hasJoined?username=a%00b", 404, "{}"},
      {"POST", r + "/api/profiles/minecraft", 404, "{}"},  // body below
  };
  for (const auto& c : cases) {
    // The bulk route gets a list with a hyphenated name, so the refusal comes from its content;
    // the other rows send an empty body.
    std::string body = c.target.ends_with("/api/profiles/minecraft") ? R"(["bad-name"])" : "";
    RawReply reply = raw_exchange(address_.port, request_text(c.method, c.target, body));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    EXPECT_TRUE(reply.head.starts_with(fmt::format("HTTP/1.1 {} Result\r\n", c.status)));
  }
  std::string names = "[";
  // Builds 101 distinct names, n0 to n100. The comma is skipped for the first one to keep the list
  // valid JSON.
  for (int i = 0; i < 101; ++i) names += fmt::format("{}\"n{}\"", i ? "," : "", i);
  names += "]";
  EXPECT_EQ(send("POST", "/api/profiles/minecraft", names).status, 404);
  EXPECT_EQ(send("POST", "/api/profiles/minecraft", R"(["ABCDEFGHIJKLMNOPQ"])").status, 404);
  // This also covers the 200 for /publickeys above: the server makes that answer itself.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SessionServerTest, LookupsAreRelayedAndTheirAnswersRewritten) {
  start();
  fake_.set_answer("GET", "/", {200, "application/json", R"({ "meta" : {"a": 1}, "x": [1, 2] })"});
  // The wanted profile comes second and in another letter case, so a lookup by name has to search
  // the list, ignoring case, and cannot just take the first entry.
  fake_.set_answer("POST", "/api/profiles/minecraft",
                   {200, "application/json",
                    R"([{"id":"1","name":"other"},{"id":"2","name":"ALEX_01","x":true}])"});
  const std::string id = "0123456789ABCDEF0123456789abcdef";
  fake_.set_answer("GET", "/sessionserver/session/minecraft/profile/" + id + "?unsigned=false",
                   {200, "application/json", R"({"id": "p"})"});
  fake_.set_answer("GET", "/sessionserver/session/minecraft/profile/" + id, {204, "", ""});
  // The query is decoded and encoded again: the game sends `a+b%20c`, and both the plus and the
  // %20 reach the service as %20. The repeated username stays, in its original place, and %23
  // remains escaped.
  fake_.set_answer("GET",
                   "/sessionserver/session/minecraft/hasJoined?username=a%20b%20c&serverId=-ab&"
                   "username=d%23",
                   {200, "application/json", R"({"id":"q"})"});

  struct Case {
    std::string method;
    std::string below_root;
    std::string body;
    int status;
    std::string reply_body;
  };
  // JSON answers come back without the service's spacing. "Nobody" gives 204 although the service
  // answered 200, because no entry of its list has that name. An upstream 204 stays a 204.
  const Case cases[] = {
      {"GET", "/", "", 200, R"({"meta":{"a":1},"x":[1,2]})"},
      {"GET", "/profiles/alex_01", "", 200, R"({"id":"2","name":"ALEX_01","x":true})"},
      {"GET", "/api/users/profiles/minecraft/Alex_01", "", 200,
       R"({"id":"2","name":"ALEX_01","x":true})"},
      {"GET", "/profiles/Nobody", "", 204, ""},
      {"POST", "/api/profiles/minecraft", "[]", 200,
       R"([{"id":"1","name":"other"},{"id":"2","name":"ALEX_01","x":true}])"},
      {"GET", "/sessionserver/session/minecraft/profile/" + id + "?unsigned=false", "", 200,
       R"({"id":"p"})"},
      {"GET", "/sessionserver/session/minecraft/profile/" + id, "", 204, ""},
      {"GET", "/sessionserver/session/minecraft/profile/" + id + "?unsigned=true", "", 404, "{}"},
      {"GET",
       "/sessionserver/session/minecraft/hasJoined?username=a+b%20c&serverId=-ab&username=d%23", "",
       200, R"({"id":"q"})"},
  };
  for (const auto& c : cases) {
    RawReply reply = send(c.method, c.below_root, c.body);
    EXPECT_EQ(reply.status, c.status) << c.below_root;
    EXPECT_EQ(reply.body, c.reply_body) << c.below_root;
  }
  auto bulk = fake_.requests_to("/api/profiles/minecraft");
  // Both lookups by name that match, the one for "Nobody" and the direct bulk request each post to
  // this path, in that order. That is why bulk[0] holds the single name as the game wrote it and
  // bulk[3] the empty list.
  ASSERT_EQ(bulk.size(), 4u);
  EXPECT_EQ(bulk[0].body, R"(["alex_01"])");
  EXPECT_EQ(bulk[0].content_type, "application/json");
  EXPECT_EQ(bulk[3].body, "[]");
  for (const auto& request : fake_.requests()) {
    // Connections are redirected to the fake, yet the Host header must still name the real
    // service.
    EXPECT_EQ(request.host, "account.lumwing.net");
    EXPECT_EQ(request.accept, "application/json");
  }
}

TEST_F(SessionServerTest, JoinUsesTheRealTokenOnlyForTheLocalOne) {
  start();
  fake_.set_answer("POST", "/sessionserver/session/minecraft/join", {204, "", ""});
  struct Case {
    std::string body;
    int status;
    std::string reply_body;
  };
  // A server id is an optional minus and then 1 to 40 hex digits in either case: "-a" and 40
  // digits pass, "-", 41 digits and "xyz" do not. Even the real access token is refused as a local
  // one. Text that is not JSON gives 502, unlike the array, which parses and gives 403.
  const Case cases[] = {
      {join_body(kLocalToken, kPlayerId, "-a"), 204, ""},
      {join_body(kLocalToken, kPlayerId, std::string(40, 'F')), 204, ""},
      {join_body(kRealAccess, kPlayerId, "abc"), 403, kInvalidLocal},
      {join_body(kLocalToken, "fedcba9876543210fedcba9876543210", "abc"), 403, kInvalidLocal},
      {join_body(kLocalToken, kPlayerId, "-"), 403, kInvalidLocal},
      {join_body(kLocalToken, kPlayerId, std::string(41, 'a')), 403, kInvalidLocal},
      {join_body(kLocalToken, kPlayerId, "xyz"), 403, kInvalidLocal},
      {R"(["not","an","object"])", 403, kInvalidLocal},
      {"not json", 502, kServiceError},
  };
  for (const auto& c : cases) {
    RawReply reply = send("POST", "/sessionserver/session/minecraft/join", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply_body) << c.body;
    if (c.status == 204) {
      // An empty reply still states its length.
      EXPECT_EQ(reply.header("Content-Length"), "0");
    }
  }
  auto joins = fake_.requests_to("/sessionserver/session/minecraft/join");
  // Of the nine joins only the two accepted ones went upstream; the seven others were answered
  // locally.
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].body,
            fmt::format(R"({{"accessToken":"{}","selectedProfile":"{}","serverId":"-a"}})",
                        kRealAccess, kPlayerId));

  // Unknown members keep their place and value; only the token is replaced.
  RawReply kept = send("POST", "/sessionserver/session/minecraft/join",
                       fmt::format(R"({{"z": [1, {{"k": null}}], "accessToken": "{}", )"
                                   R"("selectedProfile": "{}", "serverId": "00", "a": "\u00e9"}})",
                                   kLocalToken, kPlayerId));
  EXPECT_EQ(kept.status, 204);
  EXPECT_EQ(fake_.requests_to("/sessionserver/session/minecraft/join").back().body,
            fmt::format(R"({{"z":[1,{{"k":null}}],"accessToken":"{}","selectedProfile":"{}",)"
                        R"("serverId":"00","a":"é"}})",
                        kRealAccess, kPlayerId));
}

TEST_F(SessionServerTest, JoinMapsTheServiceAndSessionFailures) {
  start();
  const std::string valid = join_body(kLocalToken, kPlayerId, "1f");
  struct Case {
    int upstream;
    int status;
    std::string body;
  };
  // A 200 becomes 204 and its body is dropped. 401 and 403 both ask for a new sign-in, and a
  // redirect counts as a failure of the service just like a 500.
  const Case cases[] = {
      {200, 204, ""},
      {401, 403,
       R"({"error":"ForbiddenOperationException","errorMessage":"Sign in to Lumwing again"})"},
      {403, 403,
       R"({"error":"ForbiddenOperationException","errorMessage":"Sign in to Lumwing again"})"},
      {500, 503, R"({"error":"ServiceUnavailable","errorMessage":"Lumwing is unavailable"})"},
      {302, 503, R"({"error":"ServiceUnavailable","errorMessage":"Lumwing is unavailable"})"},
  };
  for (const auto& c : cases) {
    fake_.set_answer("POST", "/sessionserver/session/minecraft/join",
                     {c.upstream, "application/json", "{}"});
    RawReply reply = send("POST", "/sessionserver/session/minecraft/join", valid);
    EXPECT_EQ(reply.status, c.status) << c.upstream;
    EXPECT_EQ(reply.body, c.body) << c.upstream;
  }

  // A session that cannot be renewed (its refresh token is gone and it is about to expire)
  // asks the player to sign in again in the launcher, without reaching the service.
  size_t before = fake_.requests().size();
  {
    // The running server shares this session, so the edit takes effect at once. The inner block
    // gives the lock back before the next join is sent.
    auto guard = session_->lock();
    (*guard)->tokens.oauth->expires_at = 0;
    (*guard)->tokens.oauth->refresh = records::SecretString();
  }
  RawReply stale = send("POST", "/sessionserver/session/minecraft/join", valid);
  EXPECT_EQ(stale.status, 403);
  EXPECT_EQ(
      stale.body,
      R"({"error":"ForbiddenOperationException","errorMessage":"Sign in to Lumwing again in the launcher"})");
  EXPECT_EQ(fake_.requests().size(), before);

  // A poisoned session lock is an unavailable account.
  session_->lock()->poison();
  // The session is still the expired one from above. Getting this body and not the sign-in message
  // shows that the poisoned lock is noticed before the expiry. It comes last because the session
  // is of no use afterwards.
  EXPECT_EQ(send("POST", "/sessionserver/session/minecraft/join", valid).body, kServiceError);
}

TEST_F(SessionServerTest, TexturesAreCheckedBeforeTheyArePassedOn) {
  start();
  // The hash covers all the bytes, including the trailing "pixels", which are no valid image data:
  // the server looks at the header and the hash and does not decode the picture.
  const std::string skin = png_header(64, 64) + "pixels";
  const std::string skin_hash = sha256_hex(skin);
  const std::string cape = png_header(64, 32);
  fake_.set_answer("GET", "/texture/" + skin_hash, {200, "image/png", skin});
  fake_.set_answer("GET", "/texture/named.png", {200, "image/png", png_header(128, 128)});
  // A good image under a name of 64 hex digits that is not its hash; the mismatch alone must
  // refuse it.
  fake_.set_answer("GET", "/texture/" + std::string(64, 'a'), {200, "image/png", skin});
  fake_.set_answer("GET", "/texture/broken", {200, "image/png", "GIF89a-not-a-png"});
  // Just the eight-byte PNG signature, with no header after it to read a size from.
  fake_.set_answer("GET", "/texture/short",
                   {200, "image/png", std::string("\x89PNG\r\n\x1a\n", 8)});
  fake_.set_answer("GET", "/default-capes/Cape_1", {200, "image/png", cape});
  struct Case {
    std::string below_root;
    int status;
    std::string body;
  };
  std::string upper_hash = skin_hash;
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The server asks upstream for the name as the game wrote it, so the upper-case spelling needs
  // an answer of its own. The hash check itself ignores case.
  fake_.set_answer("GET", "/texture/" + upper_hash, {200, "image/png", skin});
  // The rows up to "missing" are fetched and then judged. The last four are refused by name: two
  // dots in a row, a leading hyphen, a query and 129 characters.
  const Case cases[] = {
      {"/textures/" + skin_hash, 200, skin},
      {"/textures/" + upper_hash, 200, skin},
      {"/capes/Cape_1", 200, cape},
      {"/textures/named.png", 502, ""},
      {"/textures/" + std::string(64, 'a'), 502, ""},
      {"/textures/broken", 502, ""},
      {"/textures/short", 502, ""},
      {"/textures/missing", 502, ""},
      {"/textures/a..b", 502, ""},
      {"/textures/-skin", 502, ""},
      {"/textures/skin?x=1", 502, ""},
      {"/textures/" + std::string(129, 'a'), 502, ""},
  };
  for (const auto& c : cases) {
    RawReply reply = send("GET", c.below_root);
    EXPECT_EQ(reply.status, c.status) << c.below_root;
    // Refusals carry the image type too, with an empty body in place of a JSON error.
    EXPECT_EQ(reply.header("Content-Type"), "image/png") << c.below_root;
    EXPECT_EQ(reply.body, c.body) << c.below_root;
  }
  auto requests = fake_.requests();
  // Eight rows are fetched, three that pass and five that fail afterwards; twelve rows less the
  // four bad names.
  ASSERT_EQ(requests.size(), 8u);  // the refused names never reach the service
  for (const auto& request : requests) EXPECT_EQ(request.accept, "image/png");
}

TEST_F(SessionServerTest, RequestFramingRules) {
  start();
  const std::string& r = address_.root;
  std::string target = r + "/api/profiles/minecraft";
  fake_.set_answer("POST", "/api/profiles/minecraft", {200, "application/json", "[]"});
  auto head_of = [&](size_t total) {
    // A request line, one filler header and the blank line, `total` bytes in all.
    std::string line = "GET " + r + "/publickeys HTTP/1.1\r\n";
    std::string filler = "X-Fill: ";
    // The 4 stands for the two line ends that close the head. With a 49-character root the request
    // line takes 75 bytes and the filler name 8, so a total of 8192 leaves 8105. `total` must
    // exceed those fixed parts, or the unsigned subtraction wraps.
    size_t room = total - line.size() - filler.size() - 4;
    return line + filler + std::string(room, 'f') + "\r\n\r\n";
  };
  // 16384 bytes that are still a valid empty JSON array. The failing case adds one more space,
  // which leaves it valid, so only the size can be the reason.
  std::string padded_body = "[" + std::string(16382, ' ') + "]";
  struct Case {
    std::string name;
    std::string bytes;
    int status;  // 0: closed without a reply
  };
  // A length may carry a plus sign: "+5" fits the five bytes of `[   ]`. Two length headers end
  // the connection even when they agree and differ in letter case. In the short body and missing
  // blank line cases the client keeps its side open, so the server has to stop waiting by itself.
  const Case cases[] = {
      {"head of 8192 bytes", head_of(8192), 200},
      {"head of 8193 bytes", head_of(8193), 0},
      {"body of 16384 bytes", request_text("POST", target, padded_body), 200},
      {"body of 16385 bytes", request_text("POST", target, padded_body + " "), 0},
      {"plus sign", "POST " + target + " HTTP/1.1\r\nContent-Length: +5\r\n\r\n[   ]", 200},
      {"bare line feeds", "POST " + target + " HTTP/1.1\nContent-Length: 2\n\n[]", 200},
      {"transfer encoding", "POST " + target + " HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
       0},
      {"two lengths",
       "POST " + target + " HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n[]", 0},
      {"bad length", "POST " + target + " HTTP/1.1\r\nContent-Length: 2x\r\n\r\n[]", 0},
      {"empty length", "POST " + target + " HTTP/1.1\r\nContent-Length:\r\n\r\n", 0},
      {"overflowing length",
       "POST " + target + " HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0},
      {"short body", "POST " + target + " HTTP/1.1\r\nContent-Length: 9\r\n\r\n[]", 0},
      {"no blank line", "GET " + r + "/publickeys HTTP/1.1\r\nHost: x\r\n", 0},
      {"head not UTF-8", "GET " + r + "/publickeys HTTP/1.1\r\nX: \xff\r\n\r\n", 0},
      // Not the length header: the body is empty, which is not JSON.
      {"name with a space is ignored", "POST " + target + " HTTP/1.1\r\nContent-Length : 9\r\n\r\n",
       502},
  };
  for (const auto& c : cases) {
    RawReply reply = raw(c.bytes);
    // A connection closed without a reply leaves status at 0, so the 0 in a row satisfies both
    // checks.
    EXPECT_EQ(reply.no_reply, c.status == 0) << c.name << ": " << reply.head;
    EXPECT_EQ(reply.status, c.status) << c.name;
  }
}

TEST_F(SessionServerTest, ANinthConnectionIsClosedWhileEightAreServed) {
  SessionServerLimits limits;
  // Long enough that the eight unfinished requests are not timed out while the ninth is tried,
  // which would free a slot and let it be served.
  limits.read_timeout = std::chrono::seconds(30);
  limits.request_deadline = std::chrono::seconds(60);
  start(limits);
  std::vector<platform::TcpConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto c = platform::connect_loopback(address_.port);
    ASSERT_TRUE(c);
    // Each starts a request, so the server is sure to be serving it.
    std::string start_of = "GET " + address_.root;
    ASSERT_TRUE(c->write_all(std::span(start_of.data(), start_of.size())));
    held.push_back(std::move(*c));
  }
  RawReply ninth = send("GET", "/publickeys");
  EXPECT_TRUE(ninth.no_reply);
  // Completing each request shows that the refusal of the ninth did not disturb the eight, which
  // still get a full answer.
  for (auto& c : held) {
    std::string rest = "/publickeys HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c.write_all(std::span(rest.data(), rest.size())));
    std::string all;
    char chunk[1024];
    // The server closes after its reply, so reading to the end of the stream collects the whole
    // answer.
    for (;;) {
      auto n = c.read_some(std::span(chunk, sizeof chunk));
      if (!n || *n == 0) break;
      all.append(chunk, *n);
    }
    EXPECT_TRUE(all.starts_with("HTTP/1.1 200 Result")) << all;
  }
}

TEST_F(SessionServerTest, ASlowPeerIsCutAtTheDeadlineWhileAJoinSucceeds) {
  SessionServerLimits limits;
  // The dripper sends a byte every 100 ms, a quarter of this limit, so no single read times out.
  // The 800 ms deadline falls after about eight bytes, long before the request line is complete.
  limits.read_timeout = std::chrono::milliseconds(400);
  limits.request_deadline = std::chrono::milliseconds(800);
  start(limits);
  fake_.set_answer("POST", "/sessionserver/session/minecraft/join", {204, "", ""});
  auto slow = platform::connect_loopback(address_.port);
  ASSERT_TRUE(slow);
  // Much longer than the server's deadline, so the read below waits for the server to act.
  ASSERT_TRUE(slow->set_timeouts(std::chrono::seconds(30), std::chrono::seconds(30)));
  std::atomic<bool> cut{false};
  std::jthread dripper([&] {
    // One byte at a time, each well inside the per-read limit; only the overall deadline
    // can end this request.
    std::string head = "GET " + address_.root + "/publickeys HTTP/1.1\r\nX-Slow: ";
    // Once the head is used up it goes on with 'x' and never sends a line end, so the request
    // cannot become complete.
    for (size_t i = 0; !cut.load(); ++i) {
      char byte = i < head.size() ? head[i] : 'x';
      if (!slow->write_all(std::span(&byte, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  RawReply joined = send("POST", "/sessionserver/session/minecraft/join",
                         join_body(kLocalToken, kPlayerId, "ab"));
  EXPECT_EQ(joined.status, 204);
  char chunk[256];
  auto n = slow->read_some(std::span(chunk, sizeof chunk));
  // Stops the dripper before its jthread is joined at the end of the test. `slow` and `cut` are
  // declared above the thread because it uses both until then.
  cut = true;
  // The server ends the connection without a reply.
  EXPECT_TRUE(!n || *n == 0);
}

// Relays held by a slow service take every slot but one: the next relay is refused at once
// and discovery is still answered.
TEST_F(SessionServerTest, SlowRelaysLeaveASlotForDiscovery) {
  SessionServerLimits limits;
  limits.read_timeout = std::chrono::seconds(30);
  limits.request_deadline = std::chrono::seconds(60);
  start(limits);
  const std::string path = "/sessionserver/session/minecraft/profile/" + std::string(32, 'a');
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  // The function given with the answer blocks inside the fake, so the relay stays open until
  // release() is called.
  fake_.set_answer("GET", path, {200, "application/json", R"({"id":"p"})", [&] {
                                   std::unique_lock lock(mutex);
                                   changed.wait(lock, [&] { return released; });
                                 }});
  auto release = [&] {
    {
      // The flag is set under the mutex the waiters use. Otherwise a waiter could test it, miss
      // the notification and then sleep for good.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  };
  std::vector<std::future<RawReply>> held;
  // Ends before the requests' futures wait for them, so a failed assertion cannot hang.
  struct ReleaseAtEnd {
    std::function<void()> release;
    ~ReleaseAtEnd() { release(); }
  } at_end{release};
  // With the eight connections of the default limits this makes seven relays and leaves one slot.
  const size_t relays = limits.max_connections - 1;
  for (size_t i = 0; i < relays; ++i)
    held.push_back(std::async(std::launch::async, [&] { return send("GET", path); }));
  // Every one of them has reached the service and waits there.
  for (int i = 0; i < 2000 && fake_.requests_to(path).size() < relays; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above polls for up to 2000 times 10 ms, about 20 seconds. Going on with fewer relays
  // in place would leave more than one slot open and prove nothing.
  ASSERT_EQ(fake_.requests_to(path).size(), relays);

  auto refused = std::async(std::launch::async, [&] { return send("GET", path); });
  // The held relays cannot finish yet, so a reply now means that this one was refused and not
  // queued behind them.
  const bool answered = refused.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  RawReply discovery;
  // The refused relay's own connection ends a moment after its reply; then its slot is free.
  for (int i = 0; answered && i < 500 && discovery.status != 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    discovery = send("GET", "/discovery");
  }
  // Must come before the assertion. `refused` is declared after at_end and so is destroyed first;
  // if its request were still held, its destructor would wait before at_end could release
  // anything.
  release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(refused.get().body, kServiceError);
  EXPECT_EQ(discovery.status, 200);
  for (auto& reply : held) EXPECT_EQ(reply.get().status, 200);
  // The count has not grown, so the refused relay did not reach the service.
  EXPECT_EQ(fake_.requests_to(path).size(), relays);
}

// A service that trickles a relayed answer is cut by the least rate, one that keeps a good
// rate on a long answer by the relay's deadline; neither holds a slot for the general limits.
TEST_F(SessionServerTest, ARelayedBodyIsBoundByItsLeastRateAndDeadline) {
  const std::string path = "/sessionserver/session/minecraft/profile/" + std::string(32, 'b');
  // 1,000,009 bytes: a million letters and nine characters of JSON around them.
  const std::string body = R"({"id":")" + std::string(1000000, 'x') + R"("})";
  struct Case {
    const char* what;
    size_t bytes;
    std::chrono::milliseconds every;
    std::chrono::milliseconds deadline;
  };
  const Case cases[] = {
      // 1,500 B/s, below the least rate; the window is shortened, the rate is the server's.
      {"least rate", 150, std::chrono::milliseconds(100), std::chrono::seconds(30)},
      // 80 KiB/s: the body would take 12 s; the deadline, shortened, ends it.
      {"deadline", 8192, std::chrono::milliseconds(100), std::chrono::milliseconds(1500)},
  };
  // Has to be set before start(), which hands the environment to the server.
  env_.http_test.least_rate_window = std::chrono::seconds(1);
  for (const Case& c : cases) {
    SessionServerLimits limits;
    limits.relay_deadline = c.deadline;
    server_.reset();
    start(limits);
    // A fresh counter for each case, held by shared pointer because the fake may still be adding
    // to it after the reply has arrived.
    auto sent = std::make_shared<std::atomic<size_t>>(0);
    FakeLumwingSessions::Answer answer{200, "application/json", body};
    answer.trickle_bytes = c.bytes;
    answer.trickle_every = c.every;
    answer.sent = sent;
    fake_.set_answer("GET", path, answer);
    RawReply reply = send("GET", path);
    EXPECT_EQ(reply.status, 502) << c.what;
    EXPECT_EQ(reply.body, kServiceError) << c.what;
    // Shows that the transfer was cut and not read to its end. In the deadline case about 15
    // chunks of 8192 bytes, some 123,000, are sent in 1.5 seconds, far below the half of 500,004.
    EXPECT_LT(sent->load(), body.size() / 2) << c.what;
  }
}

TEST_F(SessionServerTest, ReleasingTheHandleClosesThePortAndWipesTheLocalToken) {
  std::mutex m;
  std::string seen;
  // Declared after the mutex and the string it writes to, so it is removed before they are
  // destroyed. The buffer is only a view, hence the copy.
  account_state::detail::ScopedTokenWipeObserver observer([&](std::string_view buffer) {
    std::lock_guard lock(m);
    seen = std::string(buffer);
  });
  start();
  // An open connection does not keep the server alive past its release.
  auto idle = platform::connect_loopback(address_.port);
  ASSERT_TRUE(idle);
  EXPECT_EQ(send("GET", "/publickeys").status, 200);
  // The idle connection is still open here, and releasing the server must not wait for its peer to
  // close.
  server_.reset();
  EXPECT_FALSE(platform::connect_loopback(address_.port));
  std::lock_guard lock(m);
  // Without this check an observer that was not called would leave `seen` empty, and the
  // comparison with zero bytes below would pass.
  ASSERT_GE(seen.size(), kLocalToken.size());
  EXPECT_EQ(seen, std::string(seen.size(), '\0'));
}

TEST_F(SessionServerTest, ReleasingTheHandleEndsAJoinsRenewalInsideItsRequest) {
  // Due for renewal, whose token request the service holds.
  session_ = game::accounts::make_shared_session(signed_in_session(0));
  game::download::testing::Gate entered, release;
  fake_.set_answer("POST", "/oauth/token",
                   {200, "application/json", "{}", [&entered, wait = release.waiter()] {
                      entered.open();
                      wait();
                    }});
  start();
  std::jthread game([this] {
    (void)send("POST", "/sessionserver/session/minecraft/join",
               join_body(kLocalToken, kPlayerId, "1f"));
  });
  // Waits until the renewal has reached the service. Releasing the server earlier could end the
  // join before any renewal was under way.
  entered.wait();
  // The release joins the connection's thread; the held request would keep it for the
  // request time-out of the settings, ten minutes.
  std::future<void> released = std::async(std::launch::async, [this] { server_.reset(); });
  EXPECT_EQ(released.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Opened only after the check, so the held answer cannot be what let the server stop. It must
  // still be opened, or the fake would stay inside its handler.
  release.open();
}

TEST(SessionServerStart, RefusesAnAccountOfAnotherServiceAndAPoisonedSession) {
  auto foreign = signed_in_session(kFarFuture);
  // Only the provider's URL differs from an acceptable session, so it alone causes the refusal.
  foreign.provider.url = "https://elsewhere.example/";
  auto refused = account_state::start_local_session_server(
      {}, game::accounts::make_shared_session(std::move(foreign)), records::SecretString());
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().full_text(),
      "This launcher uses Lumwing accounts at account.lumwing.net. Sign in to Lumwing again.");

  auto poisoned = game::accounts::make_shared_session(signed_in_session(kFarFuture));
  // The account itself is valid here; the poisoned lock must be reported as an error at start, not
  // on the first join.
  poisoned->lock()->poison();
  auto unavailable =
      account_state::start_local_session_server({}, poisoned, records::SecretString());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().full_text(), "The account session is unavailable.");
}

TEST(SessionSecret, FortyEightLowerCaseHexDigitsOrTheSecureSessionMessage) {
  auto a = account_state::generate_session_secret();
  auto b = account_state::generate_session_secret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  // npos means that no character lies outside the set, so upper-case digits would fail too.
  EXPECT_EQ(a->reveal().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->reveal(), b->reveal());
  // Replaces the random source until the end of the test with one that reports failure. It comes
  // after `a` and `b`, which need the working source. The result must be an error, not a secret
  // made some other way.
  platform::detail::ScopedRandomSource broken([](std::span<unsigned char>) { return false; });
  auto none = account_state::generate_session_secret();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(), "Could not create a secure account session.");
}

}  // namespace
}  // namespace vantor::test
