/*
 * Reads one HTTP request from a connection under fixed limits and formats the reply to it.
 * ReceiveBuffer collects the bytes, and read_session_request walks the head line by line inside
 * it, calling fill only when a line or the body is incomplete. Content-Length is the only body
 * framing accepted. The body is handed over as a SecretString, and the receive buffer is wiped on
 * every way out.
 */
#include "account_state/session_request.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/ascii.h"
#include "core/wipe.h"
#include "records/json_text.h"

namespace vantor::account_state {

namespace {

using Clock = std::chrono::steady_clock;

// The next whitespace-separated word of `text` from `pos`, or empty.
std::string_view next_word(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !is_ascii_space(text[pos])) ++pos;
  // At the end of the text start equals its size, which substr accepts and answers with an empty
  // view.
  return text.substr(start, pos - start);
}

// An unsigned decimal with an optional leading "+"; none when empty, invalid or too large.
std::optional<uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. After 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX and passes, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Bytes received so far, wiped on release: the first bytes of a body may arrive with the head.
class ReceiveBuffer {
 public:
  ReceiveBuffer(platform::TcpConnection& connection, std::chrono::milliseconds read_timeout,
                Clock::time_point deadline)
      : connection_(connection), read_timeout_(read_timeout), deadline_(deadline) {
    // Reserved in full because total_ never passes this limit: a growing string would move its
    // contents and leave an unwiped copy in freed memory.
    data_.reserve(kSessionConnectionReadLimit);
  }
  ~ReceiveBuffer() { wipe(); }
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  std::string_view view() const { return data_; }

  // Reads once more; false at the peer's end of stream or the connection's read limit.
  Result<bool> fill() {
    size_t allowance = kSessionConnectionReadLimit - total_;
    if (allowance == 0) return false;
    // The cast rounds down, so less than a millisecond left counts as past the deadline.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (remaining <= std::chrono::milliseconds(0)) return fail(std::string(kRequestDeadline));
    // The first timeout shrinks to the time left: with read_timeout_ at 5 s and 2 s remaining it
    // is 2 s, so a slow peer cannot stretch one read past the deadline.
    VANTOR_TRY_VOID(connection_.set_timeouts(std::min(read_timeout_, remaining), read_timeout_));
    size_t want = std::min(allowance, chunk_.size());
    auto got = connection_.read_some(std::span(chunk_.data(), want));
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return false;
    data_.append(chunk_.data(), *got);
    OPENSSL_cleanse(chunk_.data(), *got);
    total_ += *got;
    return true;
  }

  void wipe() noexcept {
    wipe_string(data_);
    OPENSSL_cleanse(chunk_.data(), chunk_.size());
  }

 private:
  platform::TcpConnection& connection_;
  std::chrono::milliseconds read_timeout_;
  Clock::time_point deadline_;
  std::string data_;
  std::array<char, kSessionReadBuffer> chunk_{};
  size_t total_ = 0;
};

}  // namespace

Result<SessionRequest> read_session_request(platform::TcpConnection& connection,
                                            std::chrono::milliseconds read_timeout,
                                            Clock::time_point deadline) {
  ReceiveBuffer buffer(connection, read_timeout, deadline);
  SessionRequest request;
  size_t line_start = 0;
  size_t head_bytes = 0;
  bool first_line = true;
  std::optional<uint64_t> content_length;
  for (;;) {
    // Taken anew on each turn, since fill changes the string behind it. line_start is an offset
    // and stays valid.
    std::string_view data = buffer.view();
    size_t lf = data.find('\n', line_start);
    if (lf == std::string_view::npos) {
      // The unfinished line counts too, so a peer that never sends a line feed is refused at the
      // limit.
      if (head_bytes + (data.size() - line_start) > kSessionHeadLimit)
        return fail(std::string(kHeadersTooLarge));
      VANTOR_TRY(bool more, buffer.fill());
      if (!more) return fail(std::string(kIncompleteRequest));
      continue;
    }
    std::string_view line = data.substr(line_start, lf + 1 - line_start);
    line_start = lf + 1;
    head_bytes += line.size();
    if (head_bytes > kSessionHeadLimit) return fail(std::string(kHeadersTooLarge));
    if (!records::is_valid_utf8(line)) return fail(std::string(kHeadNotUtf8));
    // Comes before the blank-line test, so a blank first line is taken as the request line and
    // leaves method and target empty.
    if (first_line) {
      size_t pos = 0;
      request.method = std::string(next_word(line, pos));
      request.target = std::string(next_word(line, pos));
      first_line = false;
      continue;
    }
    // line_start already points past this line, at the first byte of the body.
    if (line == "\n" || line == "\r\n") break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    if (ascii_iequals(name, "content-length")) {
      // A second header is refused even when it repeats the same value, so the body's length is
      // never a matter of choice.
      if (content_length) return fail(std::string(kDuplicateContentLength));
      content_length = parse_content_length(trim_ascii_space(line.substr(colon + 1)));
      if (!content_length) return fail(std::string(kInvalidContentLength));
    } else if (ascii_iequals(name, "transfer-encoding")) {
      // Chunked data has its own framing, and taking it by length would give a wrong body.
      return fail(std::string(kUnsupportedFraming));
    }
  }
  uint64_t length = content_length.value_or(0);
  // Checked before more of the body is read, so an oversized request is refused on its declared
  // length alone.
  if (length > kSessionBodyLimit) return fail(std::string(kBodyTooLarge));
  // Part of the body may have come with the head: with a length of 10 and 4 bytes already here,
  // only 6 are still needed.
  while (buffer.view().size() - line_start < length) {
    VANTOR_TRY(bool more, buffer.fill());
    if (!more) return fail(std::string(kShortBody));
  }
  // Bytes past the declared length are left out and wiped with the buffer.
  request.body = records::SecretString(buffer.view().substr(line_start, static_cast<size_t>(length)));
  return request;
}

// The length counts the body's bytes, and the close header fits a reader that takes one request
// and drops whatever follows it.
std::string session_reply_bytes(const SessionReply& reply) {
  std::string out = fmt::format(
      "HTTP/1.1 {} Result\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
      reply.status, reply.content_type, reply.body.size());
  out += reply.body;
  return out;
}

}  // namespace vantor::account_state
