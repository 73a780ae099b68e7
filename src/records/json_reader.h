#pragma once

// The byte-level JSON reader behind every record. It reads one value straight from the
// bytes (no intermediate tree for records), counts nesting, and reports every fault with
// the exact message and position that the launcher's documents have always had.
//
// Error model: a syntax fault is positioned where it is found. A mapping fault (missing
// field, invalid type raised by a record, ...) starts without a position; the innermost
// enclosing value reader gives it the position reached when it gives up, after it has
// consumed what it still can of its own closing bracket. Readers over buffered content
// ("detached") never position anything: the reader that holds the buffer does.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "records/byte_source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor::records {

// Arrays and objects nest at most 127 deep: the counter starts here and entering the
// container that brings it to zero fails.
inline constexpr int kJsonNestingLimit = 128;
// Piece size of a streamed document.
inline constexpr size_t kJsonStreamChunk = 64 * 1024;

enum class JsonSyntax : uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  ExpectedDoubleQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  ExpectedNumericKey,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view json_syntax_message(JsonSyntax code);

// A number as the reader classifies it: without fraction or exponent it is an unsigned
// 64-bit value when not negative, a signed one when negative, else (and when it does not
// fit) a 64-bit float.
struct JsonNumber {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// What was found where something else was expected, for the invalid-type and
// invalid-value messages.
struct JsonFound {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view s;

  static JsonFound null() { return {}; }
  static JsonFound boolean(bool v) {
    JsonFound x;
    x.kind = Kind::Bool;
    x.b = v;
    return x;
  }
  static JsonFound number(const JsonNumber& n);
  static JsonFound string(std::string_view v) {
    JsonFound x;
    x.kind = Kind::String;
    x.s = v;
    return x;
  }
  static JsonFound sequence() {
    JsonFound x;
    x.kind = Kind::Sequence;
    return x;
  }
  static JsonFound map() {
    JsonFound x;
    x.kind = Kind::Map;
    return x;
  }
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

class JsonReader;

// Walks the elements of an array that a reader has entered.
class ArrayCursor {
 public:
  explicit ArrayCursor(JsonReader& r) : r_(r) {}
  // 1: an element follows (read it with a value reader); 0: the array ends; -1: failed.
  int next();

 private:
  JsonReader& r_;
  bool first_ = true;
};

// Walks the members of an object that a reader has entered.
class ObjectCursor {
 public:
  explicit ObjectCursor(JsonReader& r) : r_(r) {}
  // 1: a key follows (its opening quote is next; read it with key() or key_number());
  // 0: the object ends; -1: failed.
  int next();
  // The key's unescaped text. Valid until the reader moves on; copy it before colon().
  bool key(std::string_view& out);
  // A key holding a decimal integer ("12"), read into an unsigned integer of `max`.
  bool key_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  // next() and key() in one.
  int next_key(std::string_view& out);
  // The ':' between a key and its value.
  bool colon();

 private:
  JsonReader& r_;
  bool first_ = true;
};

class JsonReader {
 public:
  // A complete document in memory.
  explicit JsonReader(std::string_view bytes);
  // A document read as it arrives; positions are counted as the bytes arrive.
  explicit JsonReader(ByteSource& source);
  // A held value read again (buffered content, an untagged choice, a tree): its errors
  // carry no position; the reader that holds the buffer positions them.
  static JsonReader detached(std::string_view bytes);
  // A detached reader over bytes this reader holds, keeping its secrecy and type word.
  JsonReader detached_reader(std::string_view bytes) const;

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;
  JsonReader(JsonReader&&) = default;

  // ---- Outcome
  bool failed() const { return error_.has_value(); }
  // The error of a failed read: the source's own failure when the stream broke, else the
  // JSON message with " at line L column C" when it has a position.
  ErrorChain take_error();
  // The message alone, without position (for readers that hold buffered content).
  std::string error_message() const { return error_ ? error_->message : std::string(); }
  // Only whitespace may follow the value.
  bool finish();

  // ---- Raising errors; each returns false so a reader can `return r.fail_...(...)`.
  bool fail_syntax(JsonSyntax code);       // at the bytes consumed
  bool fail_syntax_peek(JsonSyntax code);  // counting the byte looked at
  bool fail_custom(std::string message);   // positioned by the enclosing value reader
  bool fail_invalid_type(const JsonFound& found, std::string_view expected);
  bool fail_invalid_value(const JsonFound& found, std::string_view expected);
  bool fail_invalid_length(size_t length, std::string_view expected);
  bool fail_missing_field(std::string_view field);
  bool fail_duplicate_field(std::string_view field);
  bool fail_unknown_field(std::string_view field, std::span<const std::string_view> expected);
  bool fail_unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
  // Takes over a detached reader's failure as an unpositioned error of this reader.
  bool fail_from(const JsonReader& detached_reader);
  // Gives an unpositioned error the current position.
  void fix_position();

  // ---- Looking ahead
  // Skips whitespace and returns the next byte without consuming it, or -1 at the end.
  [[gnu::always_inline]] int peek_ws() {
    // Most values start right at the window's next byte or after one space (": ", ", ");
    // longer whitespace, the end of the window and control bytes go the long way. The two
    // common cases are told apart by branches rather than by arithmetic on the byte, so the
    // position that the next token is read from does not wait for this byte to be loaded.
    if (end_ - cur_ >= 2) {
      const auto first = static_cast<unsigned char>(cur_[0]);
      if (first > ' ') {
        peeked_ = true;
        return first;
      }
      const auto second = static_cast<unsigned char>(cur_[1]);
      if (first == ' ' && second > ' ') {
        ++cur_;
        peeked_ = true;
        return second;
      }
    }
    return peek_ws_slow();
  }

  // ---- Value readers (each reads one whole value, whitespace first)
  // null gives true and consumes it; anything else gives false and consumes nothing.
  bool read_null(bool& is_null);
  bool read_bool(bool& out);
  // Any number; non-numbers fail with the invalid-type form naming `expected`.
  bool read_number(JsonNumber& out, std::string_view expected);
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
    uint64_t v;
    if (take_plain_unsigned(v)) {
      if (v <= max) {
        out = v;
        return true;
      }
      return fail_unsigned_above(v, expected);
    }
    return read_unsigned_slow(out, max, expected);
  }
  bool read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected);
  bool read_float(double& out, std::string_view expected);
  // A string's unescaped text; valid until the reader moves on.
  bool read_str(std::string_view& out, std::string_view expected = "a string") {
    if (peek_ws() == '"') {
      eat();
      return parse_str(out);
    }
    return read_str_slow(out, expected);
  }
  bool read_string(std::string& out, std::string_view expected = "a string") {
    std::string_view s;
    if (!read_str(s, expected)) return false;
    out.assign(s);
    return true;
  }
  // A unit enumeration value: a string naming a variant or a one-key object {"Name": null}.
  bool read_unit_variant(std::span<const std::string_view> spellings, size_t& index);
  // A string naming a variant (tags of tagged forms).
  bool read_variant_identifier(std::span<const std::string_view> spellings, size_t& index);
  // A value that must be null; anything else fails with the invalid-type form.
  bool read_unit_value(std::string_view expected);
  // An undefined key's value: parsed in full and dropped.
  bool skip_value();
  // Any value, checked as a generic value would be, returned as its bytes. In memory
  // the view points into the document; from a stream it points into `storage`.
  bool capture_value(std::string& storage, std::string_view& out);

  // ---- Containers. `body` gets the cursor and returns false once it has failed.
  template <class F>
  bool read_array(std::string_view expected, F&& body);
  template <class F>
  bool read_object(std::string_view expected, F&& body);
  template <class FO, class FA>
  bool read_object_or_array(std::string_view expected, FO&& object_body, FA&& array_body);

  // ---- Pieces for readers of generic values (peek first, then call the one that fits)
  // Consumes the byte that peek_ws() returned.
  void skip_byte() { eat(); }
  bool parse_ident(std::string_view rest);
  // At '-' or a digit.
  bool parse_number_token(JsonNumber& out);
  // At '"'.
  bool parse_string_token(std::string_view& out);
  // Fails with the invalid-type form for the value at hand (parsing scalars fully).
  bool peek_invalid_type(std::string_view expected);
  template <class F>
  bool array_body(F&& body);
  template <class F>
  bool object_body(F&& body);

  // ---- Context that reading errors take into account
  // Inside a secret, error texts never quote string contents.
  void enter_secret() { ++secret_depth_; }
  void leave_secret() { --secret_depth_; }
  bool in_secret() const { return secret_depth_ > 0; }
  // The type word that integer and float readers name instead of their own ("usize").
  std::string_view type_word(std::string_view own) const {
    return type_word_.empty() ? own : type_word_;
  }
  std::string_view swap_type_word(std::string_view word) {
    std::string_view old = type_word_;
    type_word_ = word;
    return old;
  }

 private:
  friend class ArrayCursor;
  friend class ObjectCursor;
  struct Error {
    std::string message;
    bool positioned = false;
    uint64_t line = 0;
    uint64_t column = 0;
  };
  struct Detached {};
  JsonReader(std::string_view bytes, Detached);

  bool stream() const { return source_ != nullptr; }
  int peek() {
    if (cur_ == end_ && !refill()) {
      peeked_ = true;
      return -1;
    }
    peeked_ = true;
    return static_cast<unsigned char>(*cur_);
  }
  void eat() {
    ++cur_;
    peeked_ = false;
  }
  int next_byte() {
    int c = peek();
    if (c >= 0) eat();
    return c;
  }
  bool refill();
  void account_discarded(const char* from, const char* to);
  uint64_t position_offset(bool peek_position) const;
  void set_error(std::string message, bool positioned, bool peek_position);

  int peek_ws_slow();
  bool enter_container() {
    if (--remaining_depth_ == 0) return fail_syntax_peek(JsonSyntax::RecursionLimitExceeded);
    return true;
  }
  void leave_container() { ++remaining_depth_; }
  bool end_seq(bool report) {
    if (peek_ws() == ']') {
      eat();
      return true;
    }
    return end_seq_slow(report);
  }
  bool end_map(bool report) {
    if (peek_ws() == '}') {
      eat();
      return true;
    }
    return end_map_slow(report);
  }
  bool end_seq_slow(bool report);
  bool end_map_slow(bool report);
  bool after_container_error(bool array);
  // The common successions (a comma and the next element or key, the closing bracket) are
  // taken inline; everything else, errors included, by the out-of-line forms.
  bool has_next_element(bool& first, bool& has);
  bool has_next_element_slow(bool& first, bool& has);
  bool has_next_key(bool& first, bool& has);
  bool has_next_key_slow(bool& first, bool& has);
  // Past a comma that no element or key follows: always fails.
  bool element_after_comma_slow();
  bool key_after_comma_slow();
  bool object_colon() {
    if (cur_ != end_ && *cur_ == ':') {
      eat();
      return true;
    }
    return object_colon_slow();
  }
  bool object_colon_slow();

  // A non-negative integer of at most 19 digits (so it fits) that ends inside the window,
  // taken in one pass; false, with nothing consumed, for anything else.
  bool take_plain_unsigned(uint64_t& out) {
    const int c = peek_ws();
    if (c < '0' || c > '9') return false;
    if (end_ - cur_ < 8) return take_plain_unsigned_slow(out);
    // Eight bytes at once: a byte is a digit when its high half is 3 and stays 3 with 6
    // added. A carry out of a byte from 0xFA up only reaches bytes after that non-digit.
    uint64_t w;
    std::memcpy(&w, cur_, 8);
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL, kThrees = 0x3030303030303030ULL;
    const uint64_t non_digit =
        ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ULL) & kHigh) ^ kThrees);
    if (non_digit == 0) return take_plain_unsigned_slow(out);
    // Fewer than eight digits, so the byte after them is inside the window.
    const unsigned digits = static_cast<unsigned>(__builtin_ctzll(non_digit)) / 8;
    const char t = cur_[digits];
    if ((c == '0' && digits > 1) || t == '.' || t == 'e' || t == 'E') return false;
    // The digits moved to the top, the first the most significant, summed in pairs, fours
    // and eights.
    uint64_t v = (w << (8 * (8 - digits))) & 0x0F0F0F0F0F0F0F0FULL;
    v = ((v * 2561) >> 8) & 0x00FF00FF00FF00FFULL;
    v = ((v * 6553601) >> 16) & 0x0000FFFF0000FFFFULL;
    v = (v * 42949672960001ULL) >> 32;
    cur_ += digits;
    peeked_ = true;
    out = v;
    return true;
  }
  bool take_plain_unsigned_slow(uint64_t& out);
  bool read_unsigned_slow(uint64_t& out, uint64_t max, std::string_view expected);
  bool fail_unsigned_above(uint64_t value, std::string_view expected);
  bool parse_integer(bool positive, JsonNumber& out);
  bool finish_number(bool positive, uint64_t significand, JsonNumber& out);
  bool parse_float_tail(bool positive, int c, JsonNumber& out);
  // Most strings are plain ASCII without escapes and end inside the window: their text is
  // the bytes before the closing quote, and there is nothing to check or copy. Only whole
  // blocks are looked at here; the last bytes of the window, escapes, text that is not
  // ASCII and every fault are the long form's.
  bool parse_str(std::string_view& out) {
#if defined(__SSE2__)
    for (const char* p = cur_; end_ - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed, so bytes from 0x80 (not ASCII) count as below the space as well.
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                       _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask == 0) continue;
      p += __builtin_ctz(mask);
      if (*p != '"') break;
      out = std::string_view(cur_, static_cast<size_t>(p - cur_));
      cur_ = p + 1;
      peeked_ = false;
      return true;
    }
#endif
    return parse_str_slow(out);
  }
  bool parse_str_slow(std::string_view& out);
  bool read_str_slow(std::string_view& out, std::string_view expected);
  bool parse_escape(std::string& scratch);
  bool decode_hex_escape(uint16_t& out);
  bool ignore_str();
  bool ignore_escape();
  bool ignore_integer();
  bool validate_any();
  bool read_numeric_key(uint64_t& out, uint64_t max, std::string_view expected);
  std::string found_text(const JsonFound& found) const;

  // Window over the bytes: the whole document in memory, or the current piece of a stream.
  const char* base_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  bool peeked_ = false;

  ByteSource* source_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool source_done_ = false;
  std::optional<ErrorChain> source_error_;
  // Bytes, lines and bytes since the last line feed of the pieces already dropped.
  uint64_t discarded_bytes_ = 0;
  uint64_t discarded_lines_ = 0;
  uint64_t discarded_column_ = 0;
  // Set while capture_value() collects the bytes of a streamed value.
  std::string* capture_ = nullptr;
  const char* capture_from_ = nullptr;

  bool detached_ = false;
  int remaining_depth_ = kJsonNestingLimit;
  int secret_depth_ = 0;
  std::string_view type_word_;
  std::optional<Error> error_;
  std::string scratch_;
  std::string number_text_;
  std::string skip_stack_;
};

// ---- Cursor and container templates

inline int ArrayCursor::next() {
  bool has = false;
  if (!r_.has_next_element(first_, has)) return -1;
  return has ? 1 : 0;
}

// What follows a comma is checked only once it is taken; when that is no element or key,
// the long form tells a trailing comma, the end of the input or a wrong byte apart.
inline bool JsonReader::has_next_element(bool& first, bool& has) {
  int c = peek_ws();
  if (c == ']') {
    has = false;
    return true;
  }
  if (first) {
    if (c < 0) return has_next_element_slow(first, has);
    first = false;
    has = true;
    return true;
  }
  if (c == ',') {
    eat();
    int d = peek_ws();
    if (d >= 0 && d != ']') {
      has = true;
      return true;
    }
    return element_after_comma_slow();
  }
  return has_next_element_slow(first, has);
}

inline bool JsonReader::has_next_key(bool& first, bool& has) {
  int c = peek_ws();
  if (c == '}') {
    has = false;
    return true;
  }
  if (first) {
    if (c != '"') return has_next_key_slow(first, has);
    first = false;
    has = true;
    return true;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == '"') {
      has = true;
      return true;
    }
    return key_after_comma_slow();
  }
  return has_next_key_slow(first, has);
}

inline int ObjectCursor::next() {
  bool has = false;
  if (!r_.has_next_key(first_, has)) return -1;
  return has ? 1 : 0;
}

inline bool ObjectCursor::key(std::string_view& out) {
  r_.eat();  // the opening quote that next() saw
  return r_.parse_str(out);
}

inline int ObjectCursor::next_key(std::string_view& out) {
  int k = next();
  if (k != 1) return k;
  return key(out) ? 1 : -1;
}

inline bool ObjectCursor::colon() { return r_.object_colon(); }

template <class F>
bool JsonReader::array_body(F&& body) {
  if (!enter_container()) return false;
  eat();
  ArrayCursor cursor(*this);
  bool ok = body(cursor);
  leave_container();
  if (ok) return end_seq(true);
  return after_container_error(true);
}

template <class F>
bool JsonReader::object_body(F&& body) {
  if (!enter_container()) return false;
  eat();
  ObjectCursor cursor(*this);
  bool ok = body(cursor);
  leave_container();
  if (ok) return end_map(true);
  return after_container_error(false);
}

template <class F>
bool JsonReader::read_array(std::string_view expected, F&& body) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c != '[') return peek_invalid_type(expected);
  return array_body(body);
}

template <class F>
bool JsonReader::read_object(std::string_view expected, F&& body) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c != '{') return peek_invalid_type(expected);
  return object_body(body);
}

template <class FO, class FA>
bool JsonReader::read_object_or_array(std::string_view expected, FO&& object_fn, FA&& array_fn) {
  int c = peek_ws();
  if (c < 0) return fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
  if (c == '{') return object_body(object_fn);
  if (c == '[') return array_body(array_fn);
  return peek_invalid_type(expected);
}

}  // namespace vantor::records
