/*
 * Gives the tests a plain client that writes exact bytes to a loopback port and splits whatever
 * comes back into status, head and body. It also takes API roots apart, composes request text and
 * builds the signed-in session the server works on.
 */
#include "account_state/session_test_support.h"

#include <charconv>

#include "platform/loopback_tcp.h"

namespace vantor::test {

// The needle starts with a line end, so a name matches only at the start of a header line, by
// exact case. A missing header gives an empty string.
std::string RawReply::header(std::string_view name) const {
  std::string needle = "\r\n" + std::string(name) + ": ";
  size_t at = head.find(needle);
  if (at == std::string::npos) return {};
  size_t start = at + needle.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// no_reply also stays true when connecting fails or nothing arrives before the time-out.
RawReply raw_exchange(uint16_t port, std::string_view bytes) {
  RawReply reply;
  auto connection = platform::connect_loopback(port);
  if (!connection) return reply;
  (void)connection->set_timeouts(std::chrono::seconds(60), std::chrono::seconds(60));
  (void)connection->write_all(std::span(bytes.data(), bytes.size()));
  std::string all;
  char chunk[4096];
  for (;;) {
    auto n = connection->read_some(std::span(chunk, sizeof chunk));
    if (!n || *n == 0) break;
    all.append(chunk, *n);
  }
  if (all.empty()) return reply;
  reply.no_reply = false;
  size_t end = all.find("\r\n\r\n");
  // Keeps the last header's line end, which header() needs to find where the value stops.
  reply.head = all.substr(0, end == std::string::npos ? all.size() : end + 2);
  if (end != std::string::npos) reply.body = all.substr(end + 4);
  // The status digits are bytes 9 to 11, so 12 bytes are required.
  if (all.starts_with("HTTP/1.1 ") && all.size() >= 12)
    std::from_chars(all.data() + 9, all.data() + 12, reply.status);
  return reply;
}

ServerAddress parse_api_root(std::string_view api_root) {
  ServerAddress out;
  std::string_view rest = api_root.substr(std::string_view("http://127.0.0.1:").size());
  size_t slash = rest.find('/');
  std::from_chars(rest.data(), rest.data() + slash, out.port);
  // Drops the trailing slash: "5000/ab/" gives port 5000 and "/ab".
  out.root = std::string(rest.substr(slash, rest.size() - slash - 1));
  return out;
}

game::accounts::AccountSession signed_in_session(uint64_t expires_at) {
  game::accounts::AccountSession session;
  session.provider = game::accounts::lumwing_provider();
  session.profile = {std::string(kPlayerId), std::string(kPlayerName)};
  session.remember = false;
  session.tokens.access = records::SecretString(std::string(kRealAccess));
  session.tokens.client = records::SecretString(std::string("client-token"));
  session.tokens.oauth = game::accounts::Credentials{
      records::SecretString(std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")), expires_at};
  return session;
}

std::string request_text(std::string_view method, std::string_view target, std::string_view body,
                         std::string_view extra_headers) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", method, target,
                                extra_headers);
  // A POST states its length even when empty. `extra_headers` must bring their own line ends.
  if (!body.empty() || method == "POST") out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace vantor::test
