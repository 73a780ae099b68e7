#pragma once

// Reader for the object notation of the legacy settings file `app.ron`: records in
// parentheses, lists in brackets, maps in braces, enumeration values as bare names. It reads
// the notation as the older launcher wrote and read it (Rust-like literals, nested block
// comments, the `#![enable(...)]` attribute) and gives the typed reads the record mapping
// needs; every fault is one message followed by " at line L column C".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_chain.h"

namespace vantor::launcher_state {

// Open brackets allowed at once: records, tuples, `Some(...)`, lists and maps each open one.
// The 129th fails.
inline constexpr size_t kRonNestingLimit = 128;

// Where reading stopped: the line counted from 1 (line feeds end lines), the column counted in
// characters from 1.
struct RonPosition {
  size_t line = 1;
  size_t column = 1;
  friend bool operator==(const RonPosition&, const RonPosition&) = default;
};

// The extensions a document may switch on at its head with `#![enable(...)]`.
struct RonExtensions {
  bool unwrap_newtypes = false;
  bool implicit_some = false;
  bool unwrap_variant_newtypes = false;
  // Records must carry their names.
  bool explicit_struct_names = false;
};

// Fails with "invalid UTF-8" at the first byte that does not belong to a UTF-8 sequence.
Status check_ron_utf8(std::string_view bytes);

// A value read in full and kept, for the few places where a value must be held until a later
// key says how to interpret it.
struct RonValue {
  enum class Kind : uint8_t {
    Unit,    // ()
    Bool,    // true, false
    Number,  // integer or float literal, `text` holds it as written
    String,  // `text` holds the content, escapes resolved
    Bytes,   // byte string or byte literal, `text` holds the bytes
    Char,    // `text` holds the character's UTF-8
    None,
    Some,    // items[0]
    Name,    // a bare identifier (unit record or variant), `text`
    List,    // items
    Tuple,   // items, `text` the name when `named`
    Record,  // keys[i] with items[i], `text` the name when `named`
    Map,     // items: key, value, key, value, ...
  };
  Kind kind = Kind::Unit;
  size_t begin = 0;  // offset of the first character in the document
  size_t end = 0;    // offset just past the last character
  bool named = false;
  std::string text;
  std::vector<RonValue> items;
  // Record keys with the offset of each key.
  std::vector<std::pair<std::string, size_t>> keys;
};

// A cursor over one document. All reads skip whitespace and comments first.
class RonReader {
 public:
  // `text` must be valid UTF-8 (check_ron_utf8) and outlive the reader.
  explicit RonReader(std::string_view text) : text_(text) {}

  // Reads the extension attributes at the head of the document.
  Status read_extensions();
  const RonExtensions& extensions() const { return extensions_; }

  // Only whitespace and comments may be left: "trailing characters" otherwise.
  Status finish();

  size_t offset() const { return pos_; }
  RonPosition position_of(size_t offset) const;
  ErrorChain error_at(size_t offset, std::string_view message) const;
  ErrorChain error_here(std::string_view message) const { return error_at(pos_, message); }

  // Moves past whitespace and comments ("unclosed block comment" at the end of the input).
  Status skip_trivia();
  // True (and consumed) when the next character is `c`.
  Result<bool> consume(char c);
  // The next character must be `c`; otherwise fails with `message`.
  Status expect(char c, std::string_view message);

  // The identifier at the cursor (after trivia), not consumed. Raw identifiers (`r#name`) give
  // the name after `r#`. `end` is the offset past it.
  struct Identifier {
    std::string_view text;
    size_t begin = 0;
    size_t end = 0;
    bool raw = false;
  };
  Result<std::optional<Identifier>> peek_identifier();
  void move_to(size_t offset) { pos_ = offset; }

  // A string in double quotes or a raw string; "expected a string" otherwise.
  Result<std::string> read_string();
  // An unsigned integer literal no greater than `max`; `type` is the name used in messages
  // (u32, u64, usize) and the integer suffix that may follow the digits.
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view type);
  // A numeric literal narrowed to 32 bits.
  Result<float> read_f32();
  Result<bool> read_bool();
  // One of `names` as a bare identifier; returns its index. `type` names the enumeration in
  // the message when something else stands there.
  Result<size_t> read_variant(std::span<const std::string_view> names, std::string_view type);

  // `Name(key: value, ...)` or `(key: value, ...)`; calls `entry` for every key, which must
  // read the value. Returns the offset of the closing parenthesis.
  using EntryFn = std::function<Status(std::string_view key, size_t key_offset)>;
  Result<size_t> read_record(std::string_view name, const EntryFn& entry);
  // `[element, ...]`.
  Status read_list(const std::function<Status()>& element);
  // `{key: value, ...}`.
  Status read_map(const std::function<Status()>& key, const std::function<Status()>& value);
  // `None`, `Some(value)`, or with implicit_some a bare value; sets `present`.
  Status read_optional(const std::function<Status()>& inner, bool& present);

  // Any value of the notation, read in full; kept in `out` unless it is null.
  Status read_value(RonValue* out);

  // One more open bracket ("exceeded the nesting limit of 128 levels" past the limit).
  Status enter();
  void leave() { --depth_; }

 private:
  Status read_parenthesized(RonValue* out, std::optional<std::string_view> name);
  Status read_number_value(RonValue* out);
  // After an element: a comma (then maybe the close) or the close; true when more follow.
  Result<bool> next_element(char close, std::string_view message);

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  RonExtensions extensions_;
};

}  // namespace vantor::launcher_state
