/*
 * Reads JSON by pulling bytes through one window, base_ to end_ with cur_ as the read point; the
 * window is either the whole text in memory or a buffer that refill() loads from a ByteSource. The
 * read functions return false once a failure is recorded; the first recorded error stays, and
 * take_error() turns it into an ErrorChain. Syntax errors take their line and column at once,
 * while type and value errors get theirs from fix_position() after the reader has moved to the
 * right spot. String views point into the window or scratch_, so they must be used before reading
 * goes on.
 */
#include "records/json_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/ascii.h"
#include "core/text.h"
#include "records/json_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor::records {

namespace {

constexpr uint64_t kU64Max = UINT64_MAX;
constexpr int32_t kI32Max = INT32_MAX;

// 1: ends the plain run of a string ('"', '\\', control characters); 2: not ASCII.
constexpr std::array<uint8_t, 256> make_string_classes() {
  // Bytes left at 0 are plain ASCII. Class 2 does not end a run; it only tells the string parser
  // that a UTF-8 check is due at the closing quote.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kStringClass = make_string_classes();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when one of the eight bytes may need attention: '"', '\\', below 0x20 or not
// ASCII. False alarms are fine; the byte loop decides.
inline uint64_t needs_attention(uint64_t w) {
  // XOR turns a matching byte into zero, and subtracting one from zero borrows into the high bit.
  // The borrow can spill into the next higher byte: with '"' below '#', the XOR gives 0x00 and
  // 0x01, and both get flagged. The control test subtracts 0x20 in the same way, and w itself
  // contributes the high bits of bytes that are not ASCII.
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  uint64_t zero_quote = (quote - kOnes) & ~quote;
  uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  uint64_t control = (w - kOnes * 0x20) & ~w;
  return (zero_quote | zero_backslash | control | w) & kHighs;
}

#if defined(__SSE2__)
// The same test for the sixteen bytes at p, one bit per byte.
inline unsigned attention_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, so bytes from 0x80 (not ASCII) count as below the space as well.
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Up to the first byte that may need attention (or near the end): sixteen bytes at a time
// where the processor has SSE2, then eight.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    // The mask has bit 0 for the byte at p, so the count of trailing zeros is the distance to the
    // first hit. The mask must be nonzero here, as the builtin has no defined result for zero.
    if (const unsigned mask = attention_mask(p)) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    // Copied rather than read through a cast pointer, since p may have any alignment.
    std::memcpy(&w, p, 8);
    if (needs_attention(w)) break;
    p += 8;
  }
  return p;
}

void append_decimal(std::string& out, uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// The views refer to string literals and stay valid for the whole run. The return after the switch
// answers for a value that matches no case.
std::string_view json_syntax_message(JsonSyntax code) {
  switch (code) {
    case JsonSyntax::EofWhileParsingList:
      return "EOF while parsing a list";
    case JsonSyntax::EofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonSyntax::EofWhileParsingString:
      return "EOF while parsing a string";
    case JsonSyntax::EofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonSyntax::ExpectedColon:
      return "expected `:`";
    case JsonSyntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case JsonSyntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonSyntax::ExpectedSomeIdent:
      return "expected ident";
    case JsonSyntax::ExpectedSomeValue:
      return "expected value";
    case JsonSyntax::ExpectedDoubleQuote:
      return "expected `\"`";
    case JsonSyntax::InvalidEscape:
      return "invalid escape";
    case JsonSyntax::InvalidNumber:
      return "invalid number";
    case JsonSyntax::NumberOutOfRange:
      return "number out of range";
    case JsonSyntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case JsonSyntax::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonSyntax::KeyMustBeAString:
      return "key must be a string";
    case JsonSyntax::ExpectedNumericKey:
      return "invalid value: expected key to be a number in quotes";
    case JsonSyntax::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case JsonSyntax::TrailingComma:
      return "trailing comma";
    case JsonSyntax::TrailingCharacters:
      return "trailing characters";
    case JsonSyntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case JsonSyntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// Copies only the member that the kind selects, so a reader of the result must look at kind before
// touching u, i or f.
JsonFound JsonFound::number(const JsonNumber& n) {
  JsonFound x;
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      x.kind = Kind::Unsigned;
      x.u = n.u;
      break;
    case JsonNumber::Kind::Signed:
      x.kind = Kind::Signed;
      x.i = n.i;
      break;
    case JsonNumber::Kind::Float:
      x.kind = Kind::Float;
      x.f = n.f;
      break;
  }
  return x;
}

// Three names a, b, c give "one of `a`, `b`, `c`". An empty list would leave a bare "one of ", so
// the callers here handle that case before calling.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// ---- Construction and the byte window

JsonReader::JsonReader(std::string_view bytes)
    : base_(bytes.data()), cur_(bytes.data()), end_(bytes.data() + bytes.size()) {}

// A detached reader never gives its errors a line and column: set_error() skips the position and
// fix_position() does nothing. This suits text whose offsets mean nothing in the outer document.
JsonReader::JsonReader(std::string_view bytes, Detached) : JsonReader(bytes) { detached_ = true; }

JsonReader JsonReader::detached(std::string_view bytes) { return JsonReader(bytes, Detached{}); }

// The secret depth is carried over so that strings hidden in this reader's messages stay hidden
// when a nested text is read by the new one. Errors and position are not carried over; fail_from()
// brings a failure back.
JsonReader JsonReader::detached_reader(std::string_view bytes) const {
  JsonReader r(bytes, Detached{});
  r.secret_depth_ = secret_depth_;
  r.type_word_ = type_word_;
  return r;
}

// The source is only pointed to and must outlive the reader, while the buffer is owned. All
// pointers start equal, which makes an empty window, so nothing is read from the source until a
// byte is asked for.
JsonReader::JsonReader(ByteSource& source) : source_(&source), buffer_(new char[kJsonStreamChunk]) {
  base_ = cur_ = end_ = capture_from_ = buffer_.get();
}

// Replaces the whole window, so bytes between cur_ and end_ would be lost; the string loops here
// call it only with cur_ at end_. It returns false for text in memory, at the end of the source
// and on a read error, and leaves an empty window in the last two cases.
bool JsonReader::refill() {
  if (!source_ || source_done_) return false;
  // Position counts and captured bytes must be taken from the old window before the pointers are
  // reset and the buffer is overwritten.
  account_discarded(base_, end_);
  if (capture_) capture_->append(capture_from_, end_);
  char* buf = buffer_.get();
  base_ = cur_ = end_ = capture_from_ = buf;
  auto got = source_->read(std::span<char>(buf, kJsonStreamChunk));
  if (!got) {
    source_error_ = std::move(got.error());
    // After a failed or empty read the source is not asked again. A read error therefore looks
    // like the end of input to the parser, and source_error_ is what tells the two apart.
    source_done_ = true;
    return false;
  }
  if (*got == 0) {
    source_done_ = true;
    return false;
  }
  end_ = buf + *got;
  return true;
}

void JsonReader::account_discarded(const char* from, const char* to) {
  const char* last_newline = nullptr;
  for (const char* p = from; p < to; ++p) {
    if (*p == '\n') {
      ++discarded_lines_;
      last_newline = p;
    }
  }
  // The column restarts after the last newline and otherwise keeps growing across windows.
  // Dropping "ab\ncd" gives one line and column 2; dropping "ef" next makes the column 4.
  if (last_newline)
    discarded_column_ = static_cast<uint64_t>(to - (last_newline + 1));
  else
    discarded_column_ += static_cast<uint64_t>(to - from);
  discarded_bytes_ += static_cast<uint64_t>(to - from);
}

uint64_t JsonReader::position_offset(bool peek_position) const {
  uint64_t offset = discarded_bytes_ + static_cast<uint64_t>(cur_ - base_);
  // From memory, a position counts the bytes consumed, and a peek position one more. A
  // stream counts every byte it has pulled, so a byte looked at but not consumed counts.
  bool extra = cur_ < end_ && (peek_position || (stream() && peeked_));
  // At the end of the window there is no byte to count, so an error at the end of input is placed
  // on the last byte consumed.
  return offset + (extra ? 1 : 0);
}

void JsonReader::set_error(std::string message, bool positioned, bool peek_position) {
  // The first error wins. Callers up the stack may report again while unwinding, and that must not
  // replace the original cause.
  if (error_) return;
  Error e;
  e.message = std::move(message);
  if (positioned && !detached_) {
    e.positioned = true;
    uint64_t in_window = position_offset(peek_position) - discarded_bytes_;
    const char* stop = base_ + in_window;
    uint64_t lines = 0;
    const char* last_newline = nullptr;
    for (const char* p = base_; p < stop; ++p) {
      if (*p == '\n') {
        ++lines;
        last_newline = p;
      }
    }
    e.line = discarded_lines_ + lines + 1;
    e.column = last_newline ? static_cast<uint64_t>(stop - (last_newline + 1))
                            : discarded_column_ + in_window;
  }
  error_ = std::move(e);
}

// ---- Errors

bool JsonReader::fail_syntax(JsonSyntax code) {
  set_error(std::string(json_syntax_message(code)), true, false);
  return false;
}

// For an offending byte that has been looked at but not eaten; fail_syntax() is for one already
// taken. In `[1 2]` the '2' is found with three bytes consumed, and the peek form reports column
// 4.
bool JsonReader::fail_syntax_peek(JsonSyntax code) {
  set_error(std::string(json_syntax_message(code)), true, true);
  return false;
}

// Records the message without a position. Whoever knows where the reader should stand calls
// fix_position() afterwards, and until then after_container_error() can still move the reader.
bool JsonReader::fail_custom(std::string message) {
  set_error(std::move(message), false, false);
  return false;
}

void JsonReader::fix_position() {
  if (!error_ || error_->positioned || detached_) return;
  std::string message = std::move(error_->message);
  // The old error has to be cleared first, because set_error() ignores a new one while error_ is
  // set.
  error_.reset();
  set_error(std::move(message), true, false);
}

std::string JsonReader::found_text(const JsonFound& found) const {
  switch (found.kind) {
    case JsonFound::Kind::Null:
      return "null";
    case JsonFound::Kind::Bool:
      return found.b ? "boolean `true`" : "boolean `false`";
    case JsonFound::Kind::Unsigned:
      return fmt::format("integer `{}`", found.u);
    case JsonFound::Kind::Signed:
      return fmt::format("integer `{}`", found.i);
    case JsonFound::Kind::Float:
      return fmt::format("floating point `{}`", format_json_f64(found.f));
    case JsonFound::Kind::String:
      // Inside a secret the text itself must not reach an error message, so a fixed placeholder
      // takes its place. fail_unknown_variant() does the same for variant names.
      if (in_secret()) return std::string(kHiddenString);
      return "string " + debug_quoted(found.s);
    case JsonFound::Kind::Sequence:
      return "sequence";
    case JsonFound::Kind::Map:
      return "map";
  }
  return "value";
}

bool JsonReader::fail_invalid_type(const JsonFound& found, std::string_view expected) {
  return fail_custom(fmt::format("invalid type: {}, expected {}", found_text(found), expected));
}

bool JsonReader::fail_invalid_value(const JsonFound& found, std::string_view expected) {
  return fail_custom(fmt::format("invalid value: {}, expected {}", found_text(found), expected));
}

bool JsonReader::fail_invalid_length(size_t length, std::string_view expected) {
  return fail_custom(fmt::format("invalid length {}, expected {}", length, expected));
}

bool JsonReader::fail_missing_field(std::string_view field) {
  return fail_custom(fmt::format("missing field `{}`", field));
}

bool JsonReader::fail_duplicate_field(std::string_view field) {
  return fail_custom(fmt::format("duplicate field `{}`", field));
}

bool JsonReader::fail_unknown_field(std::string_view field,
                                    std::span<const std::string_view> expected) {
  if (expected.empty())
    return fail_custom(fmt::format("unknown field `{}`, there are no fields", field));
  return fail_custom(fmt::format("unknown field `{}`, expected {}", field, one_of(expected)));
}

bool JsonReader::fail_unknown_variant(std::string_view variant,
                                      std::span<const std::string_view> expected) {
  std::string shown = in_secret() ? std::string(kHiddenText) : std::string(variant);
  if (expected.empty())
    return fail_custom(fmt::format("unknown variant `{}`, there are no variants", shown));
  return fail_custom(fmt::format("unknown variant `{}`, expected {}", shown, one_of(expected)));
}

bool JsonReader::fail_from(const JsonReader& other) {
  // A read error of the other reader is passed on as it is, not turned into a JSON message. Any
  // other failure becomes an error without a position, which this reader can then place in its own
  // text.
  if (other.source_error_) {
    if (!source_error_) source_error_ = other.source_error_;
    return false;
  }
  return fail_custom(other.error_message());
}

ErrorChain JsonReader::take_error() {
  // The read error comes first: when the source breaks off, the parser usually records an
  // unexpected end as well, and that would hide the real cause.
  if (source_error_) return *source_error_;
  if (!error_) return ErrorChain::of_kind(ErrorKind::Json, "EOF while parsing a value");
  if (!error_->positioned) return ErrorChain::of_kind(ErrorKind::Json, error_->message);
  return ErrorChain::of_kind(
      ErrorKind::Json,
      fmt::format("{} at line {} column {}", error_->message, error_->line, error_->column));
}

bool JsonReader::finish() {
  if (failed()) return false;
  int c = peek_ws();
  // A negative result may mean that the source failed while looking for more input, so this check
  // keeps a broken read from passing as a clean end.
  if (source_error_) return false;
  if (c >= 0) return fail_syntax_peek(JsonSyntax::TrailingCharacters);
  return true;
}

// ---- Structure

int JsonReader::peek_ws_slow() {
  for (;;) {
    int c = peek();
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      eat();
      continue;
    }
    return c;
  }
}

// Eats the ']' or says why it is not there. With report false it still consumes what it can but
// records nothing, which after_container_error() uses while another error is pending.
bool JsonReader::end_seq_slow(bool report) {
  JsonSyntax code;
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    // The comma is eaten and the next byte decides: `,]` is a trailing comma, anything else is
    // trailing characters. end_map_slow() does not look past its comma.
    code = peek_ws() == ']' ? JsonSyntax::TrailingComma : JsonSyntax::TrailingCharacters;
  } else if (c >= 0) {
    code = JsonSyntax::TrailingCharacters;
  } else {
    code = JsonSyntax::EofWhileParsingList;
  }
  if (report) fail_syntax_peek(code);
  return false;
}

bool JsonReader::end_map_slow(bool report) {
  JsonSyntax code;
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',')
    code = JsonSyntax::TrailingComma;
  else if (c >= 0)
    code = JsonSyntax::TrailingCharacters;
  else
    code = JsonSyntax::EofWhileParsingObject;
  if (report) fail_syntax_peek(code);
  return false;
}

// Applies only to an error that has no position yet, such as a missing field. When just the '}' of
// `{"a":1}` is left, closing the object first moves the reported column from 6 to 7. Always
// returns false so callers can return it directly.
bool JsonReader::after_container_error(bool array) {
  if (!error_ || error_->positioned || detached_) return false;
  // The container is closed as far as it goes before the error takes its position.
  if (array)
    end_seq(false);
  else
    end_map(false);
  fix_position();
  return false;
}

// Returns false only on error; has tells whether an element follows. The ']' is left unread for
// end_seq(), and an element's first byte is left for its reader. A comma is required on every call
// after the first element, so `[1 2]` fails at the '2'.
bool JsonReader::has_next_element_slow(bool& first, bool& has) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingList);
  if (c == ']') {
    has = false;
    return true;
  }
  if (first) {
    // No comma check is made on the first call: in `[,1]` the comma is announced as an element and
    // rejected by whatever reads the value.
    first = false;
    has = true;
    return true;
  }
  if (c != ',') return fail_syntax_peek(JsonSyntax::ExpectedListCommaOrEnd);
  eat();
  int d = peek_ws();
  if (d == ']' || d < 0) return element_after_comma_slow();
  has = true;
  return true;
}

bool JsonReader::element_after_comma_slow() {
  int d = peek_ws();
  if (d == ']') return fail_syntax_peek(JsonSyntax::TrailingComma);
  return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
}

// The object counterpart of has_next_element_slow(). On success the reader stands on the key's
// opening quote, not past it, and the '}' of a finished object stays unread.
bool JsonReader::has_next_key_slow(bool& first, bool& has) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingObject);
  if (c == '}') {
    has = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return fail_syntax_peek(JsonSyntax::KeyMustBeAString);
    has = true;
    return true;
  }
  if (c != ',') return fail_syntax_peek(JsonSyntax::ExpectedObjectCommaOrEnd);
  eat();
  if (peek_ws() != '"') return key_after_comma_slow();
  has = true;
  return true;
}

bool JsonReader::key_after_comma_slow() {
  int d = peek_ws();
  if (d == '}') return fail_syntax_peek(JsonSyntax::TrailingComma);
  // An input that ends after a comma is reported as a missing value, whereas one that ends where a
  // comma or '}' was due is reported as an unfinished object.
  if (d < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  return fail_syntax_peek(JsonSyntax::KeyMustBeAString);
}

bool JsonReader::object_colon_slow() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingObject);
  return fail_syntax_peek(JsonSyntax::ExpectedColon);
}

bool ObjectCursor::key_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  return r_.read_numeric_key(out, max, expected);
}

// The first byte is checked here because read_unsigned() skips whitespace and would accept `" 5"`.
// A '-' is let through so that `"-5"` is refused as an invalid value with the caller's expected
// text. The closing quote must follow directly, so `"5 "` fails too.
bool JsonReader::read_numeric_key(uint64_t& out, uint64_t max, std::string_view expected) {
  eat();  // the opening quote
  int c = peek();
  if (!((c >= '0' && c <= '9') || c == '-')) return fail_syntax(JsonSyntax::ExpectedNumericKey);
  if (!read_unsigned(out, max, expected)) return false;
  if (peek() != '"') return fail_syntax_peek(JsonSyntax::ExpectedNumericKey);
  eat();
  return true;
}

// ---- Literals and numbers

bool JsonReader::parse_ident(std::string_view rest) {
  // The caller has already eaten the first letter, so rest is "ull", "rue" or "alse". What follows
  // the word is not examined; the next structural read rejects `nullx`.
  for (char expected : rest) {
    int c = next_byte();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue);
    if (c != static_cast<unsigned char>(expected))
      return fail_syntax(JsonSyntax::ExpectedSomeIdent);
  }
  return true;
}

bool JsonReader::parse_number_token(JsonNumber& out) {
  if (peek() == '-') {
    eat();
    // The sign is kept apart from the digits: parse_integer() gathers the magnitude alone and the
    // sign is applied when the result is stored.
    return parse_integer(false, out);
  }
  return parse_integer(true, out);
}

bool JsonReader::parse_integer(bool positive, JsonNumber& out) {
  int c = next_byte();
  if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue);
  if (c == '0') {
    int d = peek();
    // A leading zero must stand alone, so `01` is invalid while `0`, `0.5` and `0e1` go on to
    // finish_number().
    if (d >= '0' && d <= '9') return fail_syntax_peek(JsonSyntax::InvalidNumber);
    return finish_number(positive, 0, out);
  }
  if (c < '1' || c > '9') return fail_syntax(JsonSyntax::InvalidNumber);
  uint64_t significand = static_cast<uint64_t>(c - '0');
  // Eighteen more digits cannot overflow: those at hand are taken without the checks below.
  const char* p = cur_;
  // One digit plus eighteen makes at most 9999999999999999999, which is below 2^64. The limit also
  // stops at the window's end; the loop below goes on through peek(), which can bring in more
  // input.
  const char* stop = p + std::min<ptrdiff_t>(end_ - p, 18);
  while (p < stop && *p >= '0' && *p <= '9') {
    significand = significand * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  if (p != cur_) {
    cur_ = p;
    // The pointer was moved without eat(), so the mark for a byte looked at is cleared by hand;
    // left set, it would shift stream positions by one.
    peeked_ = false;
  }
  for (;;) {
    int d = peek();
    if (d < '0' || d > '9') return finish_number(positive, significand, out);
    uint64_t digit = static_cast<uint64_t>(d - '0');
    // Tests for overflow before multiplying. The limit 18446744073709551615 splits into
    // 1844674407370955161 and 5, so with that prefix a last digit of 5 still fits and a 6 switches
    // to the float path. That digit has not been eaten, and stage 0 picks it up.
    if (significand >= kU64Max / 10 && (significand > kU64Max / 10 || digit > kU64Max % 10)) {
      // Too large for 64 bits: the number is read as a float.
      number_text_.clear();
      append_decimal(number_text_, significand);
      return parse_float_tail(positive, 0, out);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

bool JsonReader::finish_number(bool positive, uint64_t significand, JsonNumber& out) {
  int d = peek();
  if (d == '.' || d == 'e' || d == 'E') {
    number_text_.clear();
    append_decimal(number_text_, significand);
    return parse_float_tail(positive, d == '.' ? 1 : 2, out);
  }
  if (positive) {
    out.kind = JsonNumber::Kind::Unsigned;
    out.u = significand;
  } else if (significand == 0 || significand > (uint64_t{1} << 63)) {
    // "-0" and negatives beyond 64 bits are floats.
    out.kind = JsonNumber::Kind::Float;
    // Negating the double keeps the sign of zero, so `-0` becomes -0.0 where an integer would lose
    // it.
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = JsonNumber::Kind::Signed;
    // Subtracting in unsigned arithmetic is defined even for 2^63, which wraps to itself and
    // converts to INT64_MIN. Negating a signed copy would overflow for that value.
    out.i = static_cast<int64_t>(uint64_t{0} - significand);
  }
  return true;
}

// number_text_ holds the integer digits read so far. stage 0: more integer digits may
// follow; 1: at '.'; 2: at 'e' or 'E'.
bool JsonReader::parse_float_tail(bool positive, int stage, JsonNumber& out) {
  if (stage == 0) {
    for (int d = peek(); d >= '0' && d <= '9'; d = peek()) {
      eat();
      number_text_ += static_cast<char>(d);
    }
    int d = peek();
    // Stage 3 means that the number ends here, with neither a fraction nor an exponent left to
    // read.
    stage = d == '.' ? 1 : (d == 'e' || d == 'E') ? 2 : 3;
  }
  // Taken before the '.' is appended, as the range test further down measures the place of the
  // first significant digit from here.
  size_t integer_digits = number_text_.size();
  if (stage == 1) {
    eat();
    number_text_ += '.';
    size_t digits = 0;
    int d = peek();
    for (; d >= '0' && d <= '9'; d = peek()) {
      eat();
      number_text_ += static_cast<char>(d);
      ++digits;
    }
    if (digits == 0) {
      return fail_syntax_peek(d >= 0 ? JsonSyntax::InvalidNumber
                                     : JsonSyntax::EofWhileParsingValue);
    }
    stage = (d == 'e' || d == 'E') ? 2 : 3;
  }
  // Must be worked out before the exponent is appended, or the digits of `0e5` would make a zero
  // look nonzero.
  bool nonzero = number_text_.find_first_of("123456789") != std::string::npos;
  int64_t exponent = 0;
  if (stage == 2) {
    eat();
    bool negative_exponent = false;
    int d = peek();
    if (d == '+') {
      eat();
    } else if (d == '-') {
      eat();
      negative_exponent = true;
    }
    int c = next_byte();
    if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingValue);
    if (c < '0' || c > '9') return fail_syntax(JsonSyntax::InvalidNumber);
    int32_t exp = c - '0';
    for (d = peek(); d >= '0' && d <= '9'; d = peek()) {
      eat();
      int32_t digit = d - '0';
      if (exp >= kI32Max / 10 && (exp > kI32Max / 10 || digit > kI32Max % 10)) {
        // The exponent no longer fits 32 bits. A nonzero number with a positive exponent is out of
        // range; `0e99999999999` and `1e-99999999999` are both zero. The remaining digits are
        // still eaten so that the reader ends up after the number.
        if (nonzero && !negative_exponent) return fail_syntax(JsonSyntax::NumberOutOfRange);
        while (peek() >= '0' && peek() <= '9') eat();
        out.kind = JsonNumber::Kind::Float;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
    exponent = negative_exponent ? -int64_t{exp} : int64_t{exp};
    number_text_ += 'e';
    if (negative_exponent) number_text_ += '-';
    append_decimal(number_text_, static_cast<uint64_t>(exp));
  }
  double value = 0;
  // from_chars ignores the locale and gets the whole number as text, so digits beyond 64 bits
  // still count in the rounding. The text has no sign; it is applied at the end, which also yields
  // -0.0.
  auto [ptr, ec] = std::from_chars(number_text_.data(), number_text_.data() + number_text_.size(),
                                   value, std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the place of the first significant digit.
    int64_t magnitude;
    // The sum of magnitude and exponent is the decimal place of the first nonzero digit. `1e400`
    // gives 0 + 400 and is refused; `0.001e-400` has that digit three places after the point,
    // gives -3 - 400, and becomes zero.
    size_t first = number_text_.find_first_of("123456789");
    if (first < integer_digits)
      magnitude = static_cast<int64_t>(integer_digits - first) - 1;
    else
      magnitude = -static_cast<int64_t>(first - integer_digits);
    if (magnitude + exponent > 0) return fail_syntax(JsonSyntax::NumberOutOfRange);
    value = 0;
  } else if (ec != std::errc()) {
    return fail_syntax(JsonSyntax::InvalidNumber);
  }
  out.kind = JsonNumber::Kind::Float;
  out.f = positive ? value : -value;
  return true;
}

// ---- Strings

bool JsonReader::parse_string_token(std::string_view& out) {
  // Eats the opening quote, which the caller must have seen; parse_str() expects to start right
  // after it.
  eat();
  return parse_str(out);
}

bool JsonReader::parse_str_slow(std::string_view& out) {
  // start marks the plain run not yet saved, and copied tells whether scratch_ holds the part
  // before it. A string with no escape that lies in one window is returned as a view of the window
  // without copying. For `a\nb` the run "a" goes to scratch_, the escape adds a newline, and "b"
  // is appended at the closing quote.
  const char* start = cur_;
  bool copied = false;
  bool non_ascii = false;
  for (;;) {
    const char* p = cur_;
    for (;;) {
      p = skip_plain(p, end_);
      if (p == end_) break;
      uint8_t cls = kStringClass[static_cast<unsigned char>(*p)];
      // A false alarm from skip_plain(): step over one byte and let the fast scan resume from
      // there.
      if (cls == 0) {
        ++p;
        continue;
      }
      if (cls == 2) {
        non_ascii = true;
        ++p;
        continue;
      }
      break;
    }
    cur_ = p;
    peeked_ = false;
    if (p == end_) {
      if (stream()) {
        // The run has to be saved before refill() overwrites the buffer it points into. The first
        // save assigns instead of appending, as scratch_ may still hold an earlier string.
        if (copied)
          scratch_.append(start, p);
        else
          scratch_.assign(start, p);
        copied = true;
        if (refill()) {
          start = cur_;
          continue;
        }
      }
      return fail_syntax(JsonSyntax::EofWhileParsingString);
    }
    char c = *p;
    if (c == '"') {
      if (copied) {
        scratch_.append(start, p);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<size_t>(p - start));
      }
      eat();
      // Checked on the assembled string, because a character of several bytes may be split between
      // two windows. Strings with no raw byte above 0x7F skip the check, since parse_escape()
      // turns away unpaired surrogates itself.
      if (non_ascii && !is_valid_utf8(out)) return fail_syntax(JsonSyntax::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      if (copied)
        scratch_.append(start, p);
      else
        scratch_.assign(start, p);
      copied = true;
      eat();
      if (!parse_escape(scratch_)) return false;
      start = cur_;
      continue;
    }
    // The control character is eaten before failing, so the position includes it.
    eat();
    return fail_syntax(JsonSyntax::ControlCharacterWhileParsingString);
  }
}

bool JsonReader::decode_hex_escape(uint16_t& out) {
  uint16_t n = 0;
  if (!stream()) {
    if (end_ - cur_ < 4) {
      cur_ = end_;
      peeked_ = false;
      return fail_syntax(JsonSyntax::EofWhileParsingString);
    }
    for (int i = 0; i < 4; ++i) {
      int v = hex_digit_value(*cur_);
      eat();
      if (v < 0) return fail_syntax(JsonSyntax::InvalidEscape);
      // Four digits of four bits fill n exactly, so the narrowing loses nothing: "00E9" builds up
      // to 0xE9.
      n = static_cast<uint16_t>((n << 4) + v);
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      int c = next_byte();
      if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingString);
      int v = hex_digit_value(static_cast<char>(c));
      if (v < 0) return fail_syntax(JsonSyntax::InvalidEscape);
      n = static_cast<uint16_t>((n << 4) + v);
    }
  }
  out = n;
  return true;
}

// Appends the decoded character to scratch; the backslash has already been eaten. On failure
// scratch may hold a partial string, which the caller abandons.
bool JsonReader::parse_escape(std::string& scratch) {
  int c = next_byte();
  if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingString);
  switch (c) {
    case '"':
      scratch += '"';
      return true;
    case '\\':
      scratch += '\\';
      return true;
    case '/':
      scratch += '/';
      return true;
    case 'b':
      scratch += '\b';
      return true;
    case 'f':
      scratch += '\f';
      return true;
    case 'n':
      scratch += '\n';
      return true;
    case 'r':
      scratch += '\r';
      return true;
    case 't':
      scratch += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_syntax(JsonSyntax::InvalidEscape);
  }
  uint16_t n;
  if (!decode_hex_escape(n)) return false;
  // A trailing surrogate cannot come first. Other values outside D800 to DBFF are complete
  // characters and are encoded directly.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_syntax(JsonSyntax::LoneLeadingSurrogateInHexEscape);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  int d = peek();
  if (d < 0) return fail_syntax(JsonSyntax::EofWhileParsingString);
  eat();
  if (d != '\\') return fail_syntax(JsonSyntax::UnexpectedEndOfHexEscape);
  d = peek();
  if (d < 0) return fail_syntax(JsonSyntax::EofWhileParsingString);
  eat();
  if (d != 'u') return fail_syntax(JsonSyntax::UnexpectedEndOfHexEscape);
  uint16_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_syntax(JsonSyntax::LoneLeadingSurrogateInHexEscape);
  // Each half carries ten bits. For D83D DE00 these are 0x3D and 0x200, which combine to 0xF600,
  // and adding 0x10000 gives U+1F600.
  uint32_t cp =
      ((static_cast<uint32_t>(n - 0xD800) << 10) | static_cast<uint32_t>(n2 - 0xDC00)) + 0x10000;
  append_utf8(scratch, cp);
  return true;
}

// Finds the end of a string without storing it, starting after the opening quote. It refuses
// control characters and malformed escapes, but checks neither UTF-8 nor the pairing of
// surrogates, so skipping accepts strings that parse_str_slow() rejects.
bool JsonReader::ignore_str() {
  for (;;) {
    const char* p = cur_;
    for (;;) {
      p = skip_plain(p, end_);
      if (p == end_ || kStringClass[static_cast<unsigned char>(*p)] == 1) break;
      ++p;
    }
    cur_ = p;
    peeked_ = false;
    if (p == end_) {
      if (refill()) continue;
      return fail_syntax(JsonSyntax::EofWhileParsingString);
    }
    char c = *p;
    eat();
    if (c == '"') return true;
    if (c == '\\') {
      if (!ignore_escape()) return false;
      continue;
    }
    return fail_syntax(JsonSyntax::ControlCharacterWhileParsingString);
  }
}

bool JsonReader::ignore_escape() {
  int c = next_byte();
  if (c < 0) return fail_syntax(JsonSyntax::EofWhileParsingString);
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      uint16_t ignored;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_syntax(JsonSyntax::InvalidEscape);
  }
}

// Checks only the form of a number, with any minus sign already eaten by the caller. No value is
// computed, so `1e999` can be skipped although reading it as a number fails.
bool JsonReader::ignore_integer() {
  int c = next_byte();
  if (c == '0') {
    int d = peek();
    if (d >= '0' && d <= '9') return fail_syntax_peek(JsonSyntax::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (peek() >= '0' && peek() <= '9') eat();
  } else {
    return fail_syntax(JsonSyntax::InvalidNumber);
  }
  int d = peek();
  if (d == '.') {
    eat();
    bool digit = false;
    while (peek() >= '0' && peek() <= '9') {
      eat();
      digit = true;
    }
    if (!digit) return fail_syntax_peek(JsonSyntax::InvalidNumber);
    d = peek();
  }
  if (d == 'e' || d == 'E') {
    eat();
    int s = peek();
    if (s == '+' || s == '-') eat();
    int e = next_byte();
    if (e < '0' || e > '9') return fail_syntax(JsonSyntax::InvalidNumber);
    while (peek() >= '0' && peek() <= '9') eat();
  }
  return true;
}

// ---- Whole values

bool JsonReader::peek_invalid_type(std::string_view expected) {
  // A scalar is read in full so that the message can show it, and if it is malformed its own
  // syntax error is reported instead. A '[' or '{' is left unread. The reader must already stand
  // on the value's first byte, since peek() does not skip whitespace.
  JsonFound found;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = JsonFound::null();
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = JsonFound::boolean(true);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = JsonFound::boolean(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      JsonNumber n;
      if (!parse_number_token(n)) return false;
      found = JsonFound::number(n);
      break;
    }
    case '"': {
      std::string_view s;
      if (!parse_string_token(s)) return false;
      found = JsonFound::string(s);
      break;
    }
    case '[':
      found = JsonFound::sequence();
      break;
    case '{':
      found = JsonFound::map();
      break;
    default:
      return fail_syntax_peek(JsonSyntax::ExpectedSomeValue);
  }
  fail_invalid_type(found, expected);
  fix_position();
  return false;
}

// The return value only reports failure. Anything that does not start with 'n', the end of input
// included, returns true with is_null false and stays unread for the next read.
bool JsonReader::read_null(bool& is_null) {
  is_null = false;
  if (peek_ws() != 'n') return true;
  eat();
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

bool JsonReader::read_bool(bool& out) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c == 't') {
    eat();
    // Set before the rest of the word is checked, so out means something only when the function
    // returns true.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return peek_invalid_type("a boolean");
}

bool JsonReader::read_number(JsonNumber& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number_token(out);
  return peek_invalid_type(expected);
}

// A false return is not an error: only whitespace has been consumed, and the caller can still take
// the general route through read_unsigned_slow(). Nineteen digits are the most that fit 64 bits
// whatever they are.
bool JsonReader::take_plain_unsigned_slow(uint64_t& out) {
  int c = peek_ws();
  if (c < '0' || c > '9') return false;
  const char* p = cur_ + 1;
  uint64_t v = static_cast<uint64_t>(c - '0');
  if (c != '0') {
    const char* stop = cur_ + std::min<ptrdiff_t>(end_ - cur_, 19);
    while (p < stop && *p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
  }
  // The byte after the digits decides: the end of the window (more may arrive), another
  // digit (a leading zero, or too long to be sure of fitting), a fraction or an exponent
  // all go the long way.
  if (p == end_) return false;
  const char t = *p;
  if ((t >= '0' && t <= '9') || t == '.' || t == 'e' || t == 'E') return false;
  cur_ = p;
  // The byte after the number has been examined but not eaten, and a stream counts such a byte in
  // its positions.
  peeked_ = true;
  out = v;
  return true;
}

bool JsonReader::fail_unsigned_above(uint64_t value, std::string_view expected) {
  JsonNumber n;
  // Only u is set, so this relies on a fresh JsonNumber having the unsigned kind.
  n.u = value;
  fail_invalid_value(JsonFound::number(n), expected);
  fix_position();
  return false;
}

bool JsonReader::read_unsigned_slow(uint64_t& out, uint64_t max, std::string_view expected) {
  JsonNumber n;
  if (!read_number(n, expected)) return false;
  if (n.kind == JsonNumber::Kind::Unsigned && n.u <= max) {
    out = n.u;
    return true;
  }
  // Floats are the wrong type even when whole, so `1.0` is refused as a type. So are `-0` and
  // integers past 64 bits, which the number parser turns into floats. A plain `-5` or a number
  // above max is an invalid value.
  if (n.kind == JsonNumber::Kind::Float)
    fail_invalid_type(JsonFound::number(n), expected);
  else
    fail_invalid_value(JsonFound::number(n), expected);
  fix_position();
  return false;
}

bool JsonReader::read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected) {
  JsonNumber n;
  if (!read_number(n, expected)) return false;
  // Numbers without a minus sign arrive as unsigned, so both kinds are tested. The cast needs max
  // to be zero or more; a negative one would become a huge bound.
  if (n.kind == JsonNumber::Kind::Unsigned && n.u <= static_cast<uint64_t>(max)) {
    out = static_cast<int64_t>(n.u);
    return true;
  }
  if (n.kind == JsonNumber::Kind::Signed && n.i >= min && n.i <= max) {
    out = n.i;
    return true;
  }
  if (n.kind == JsonNumber::Kind::Float)
    fail_invalid_type(JsonFound::number(n), expected);
  else
    fail_invalid_value(JsonFound::number(n), expected);
  fix_position();
  return false;
}

bool JsonReader::read_float(double& out, std::string_view expected) {
  JsonNumber n;
  if (!read_number(n, expected)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // Integers beyond 2^53 may be rounded to the nearest double here.
      out = static_cast<double>(n.u);
      break;
    case JsonNumber::Kind::Signed:
      out = static_cast<double>(n.i);
      break;
    case JsonNumber::Kind::Float:
      out = n.f;
      break;
  }
  return true;
}

bool JsonReader::read_str_slow(std::string_view& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c != '"') return peek_invalid_type(expected);
  return parse_string_token(out);
}

bool JsonReader::read_variant_identifier(std::span<const std::string_view> spellings,
                                         size_t& index) {
  std::string_view s;
  if (!read_str(s, "variant identifier")) return false;
  // Spellings must match byte for byte, and the first match sets index. If none matches, index
  // keeps its old value and the error lists the choices.
  for (size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i] == s) {
      index = i;
      return true;
    }
  }
  fail_unknown_variant(s, spellings);
  fix_position();
  return false;
}

bool JsonReader::read_unit_variant(std::span<const std::string_view> spellings, size_t& index) {
  int c = peek_ws();
  if (c == '"') return read_variant_identifier(spellings, index);
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c != '{') return fail_syntax_peek(JsonSyntax::ExpectedSomeValue);
  // {"Name": null}
  if (!enter_container()) return false;
  eat();
  if (!read_variant_identifier(spellings, index)) return false;
  if (!object_colon()) return false;
  int v = peek_ws();
  if (v < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (v != 'n') return peek_invalid_type("unit");
  eat();
  if (!parse_ident("ull")) return false;
  leave_container();
  int e = peek_ws();
  if (e == '}') {
    eat();
    return true;
  }
  if (e < 0) return fail_syntax(JsonSyntax::EofWhileParsingObject);
  return fail_syntax(JsonSyntax::ExpectedSomeValue);
}

bool JsonReader::read_unit_value(std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  if (c == '[') {
    // An array or object always fails here, even an empty one. The callback refuses it before
    // reading an element, with an error that has no position of its own.
    return array_body(
        [&](ArrayCursor&) { return fail_invalid_type(JsonFound::sequence(), expected); });
  }
  if (c == '{') {
    return object_body(
        [&](ObjectCursor&) { return fail_invalid_type(JsonFound::map(), expected); });
  }
  return peek_invalid_type(expected);
}

bool JsonReader::skip_value() {
  // Iterative, like the rest of the reader bounded by the nesting counter.
  std::string& stack = skip_stack_;
  stack.clear();
  char enclosing = 0;
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_integer()) return false;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!ignore_integer()) return false;
        break;
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing) stack += enclosing;
        enclosing = 0;
        if (!enter_container()) return false;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        return fail_syntax_peek(JsonSyntax::ExpectedSomeValue);
    }
    bool accept_comma;
    if (frame) {
      // Right after an opening bracket the container may close at once, but a comma is not allowed
      // yet.
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    } else {
      return true;
    }
    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        // After a comma a new entry must come. In `[1,]` the ']' is then rejected as a missing
        // value and in `{"a":1,}` the '}' as a missing key; the trailing comma message is not used
        // here.
        break;
      }
      bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) {
          return fail_syntax_peek(frame == '[' ? JsonSyntax::EofWhileParsingList
                                               : JsonSyntax::EofWhileParsingObject);
        }
        if (accept_comma) {
          return fail_syntax_peek(frame == '[' ? JsonSyntax::ExpectedListCommaOrEnd
                                               : JsonSyntax::ExpectedObjectCommaOrEnd);
        }
        break;
      }
      eat();
      // One byte may close several containers in a row through this loop, each giving back its own
      // nesting level, until a comma calls for another entry.
      leave_container();
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // An object's key and colon are consumed here, so the outer loop always starts at a value.
    if (frame == '{') {
      int d = peek_ws();
      if (d < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingObject);
      if (d != '"') return fail_syntax_peek(JsonSyntax::KeyMustBeAString);
      eat();
      if (!ignore_str()) return false;
      d = peek_ws();
      if (d < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingObject);
      if (d != ':') return fail_syntax_peek(JsonSyntax::ExpectedColon);
      eat();
    }
    enclosing = frame;
  }
}

// Reads one value through the real parsers and drops the result. Unlike skip_value() it therefore
// refuses numbers out of range, invalid UTF-8 and unpaired surrogates.
bool JsonReader::validate_any() {
  int c = peek_ws();
  switch (c) {
    case -1:
      return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '"': {
      std::string_view ignored;
      return parse_string_token(ignored);
    }
    case '[':
      return array_body([&](ArrayCursor& cursor) {
        for (;;) {
          int k = cursor.next();
          // A positive result means another element, zero the end of the array and a negative one
          // a failure, so only zero counts as success.
          if (k <= 0) return k == 0;
          if (!validate_any()) return false;
        }
      });
    case '{':
      return object_body([&](ObjectCursor& cursor) {
        for (;;) {
          std::string_view key;
          int k = cursor.next_key(key);
          if (k <= 0) return k == 0;
          if (!cursor.colon() || !validate_any()) return false;
        }
      });
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber ignored;
        return parse_number_token(ignored);
      }
      return fail_syntax_peek(JsonSyntax::ExpectedSomeValue);
  }
}

bool JsonReader::capture_value(std::string& storage, std::string_view& out) {
  // Whitespace is skipped first so that the captured text begins with the value itself.
  peek_ws();
  if (!stream()) {
    const char* start = cur_;
    if (!validate_any()) return false;
    // From memory the text is a view of the input and storage is not touched.
    out = std::string_view(start, static_cast<size_t>(cur_ - start));
    return true;
  }
  storage.clear();
  // While capture_ is set, refill() appends each window to storage before overwriting it; only the
  // part in the last window is added here. There is one capture at a time, as a second would
  // replace the first.
  capture_ = &storage;
  capture_from_ = cur_;
  bool ok = validate_any();
  if (ok) storage.append(capture_from_, cur_);
  // Cleared on failure too, or later refills would keep writing to the caller's string. The view
  // refers to storage, which must stay unchanged for as long as out is in use.
  capture_ = nullptr;
  out = storage;
  return ok;
}

}  // namespace vantor::records
