#pragma once

// Reading one request and writing one reply on a connection of the local session server.
// The parser is ours: its acceptance rules are exact, and a request it refuses gets no reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "platform/loopback_tcp.h"
#include "records/secret_string.h"

namespace vantor::account_state {

inline constexpr size_t kSessionReadBuffer = 8192;
inline constexpr size_t kSessionHeadLimit = 8192;
inline constexpr size_t kSessionBodyLimit = 16384;
inline constexpr size_t kSessionConnectionReadLimit = 24576;

inline constexpr std::string_view kHeadersTooLarge = "Request headers too large";
inline constexpr std::string_view kIncompleteRequest = "Incomplete request";
inline constexpr std::string_view kDuplicateContentLength = "Duplicate content length";
inline constexpr std::string_view kUnsupportedFraming = "Unsupported request framing";
inline constexpr std::string_view kBodyTooLarge = "Request body too large";
inline constexpr std::string_view kInvalidContentLength = "Invalid content length";
inline constexpr std::string_view kHeadNotUtf8 = "Request head is not UTF-8";
inline constexpr std::string_view kRequestDeadline = "Request took too long";
inline constexpr std::string_view kShortBody = "Request body ended early";

struct SessionRequest {
  std::string method;
  std::string target;
  // Wiped on release: a join body carries the local token.
  records::SecretString body;
};

// Reads the request line, the headers and the body. Every read waits at most `read_timeout`,
// and the whole request must have arrived by `deadline`.
Result<SessionRequest> read_session_request(platform::TcpConnection& connection,
                                            std::chrono::milliseconds read_timeout,
                                            std::chrono::steady_clock::time_point deadline);

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPngType = "image/png";

struct SessionReply {
  uint16_t status = 200;
  std::string_view content_type = kJsonType;
  std::string body;
};

// The status line always carries the reason phrase "Result".
std::string session_reply_bytes(const SessionReply& reply);

}  // namespace vantor::account_state
