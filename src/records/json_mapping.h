#pragma once

// Mapping between JSON and C++ values: codecs for the standard member types, field tables
// for records, unit enumerations, and the tagged forms.
//
// A record is described once by specialising JsonRecord<T> with its type name and a tuple
// of fields (see json.h for an example). Reading goes straight from the bytes into the
// record through the table; writing emits the keys in table order (or `write_fields`).

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "records/byte_source.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"

namespace vantor::records {

// How one value type is read and written. Specialise it for a fully custom type:
//   static bool read(JsonReader& r, T& out);   // `out` is default-constructed; on failure
//                                              // return false after a r.fail_...() call
//   static void write(JsonWriter& w, const T& value);
template <class T>
struct JsonCodec;

// Specialise with `name`, `fields` and optionally `deny_unknown_fields`,
// `array_optional_tail_as_none` and `write_fields`.
template <class T>
struct JsonRecord;

// Specialise with `spellings` (JSON text of each variant, in the enumeration's order) and
// optionally `name`.
template <class E>
struct JsonEnum;

template <class T>
bool read_json(JsonReader& r, T& out) {
  return JsonCodec<T>::read(r, out);
}
template <class T>
void write_json(JsonWriter& w, const T& value) {
  JsonCodec<T>::write(w, value);
}

// ---- Field tables

enum class FieldKind : uint8_t {
  Required,     // must be present
  Optional,     // std::optional member; absent and null both mean none
  Defaulted,    // absent keeps the member's default initialiser; null is refused
  NullAsEmpty,  // string member; absent and null both read as ""
};

template <class T, class M, FieldKind K>
struct JsonField {
  using Record = T;
  using Member = M;
  static constexpr FieldKind kind = K;

  std::string_view name;
  M T::*member;
  bool omit_none = false;
  bool omit_empty = false;
  bool is_secret = false;
  std::string_view word{};

  // Written only when it holds a value.
  constexpr JsonField omit_when_none() const {
    JsonField f = *this;
    f.omit_none = true;
    return f;
  }
  // Written only when it holds a value that is not empty (strings, lists, maps).
  constexpr JsonField omit_when_empty() const {
    JsonField f = *this;
    f.omit_empty = true;
    return f;
  }
  // Reading errors never quote the text of this key's value.
  constexpr JsonField secret() const {
    JsonField f = *this;
    f.is_secret = true;
    return f;
  }
  // The type word that reading errors name for numbers in this key ("usize").
  constexpr JsonField type_word(std::string_view w) const {
    JsonField f = *this;
    f.word = w;
    return f;
  }
};

namespace detail {
template <class T>
struct is_std_optional : std::false_type {};
template <class U>
struct is_std_optional<std::optional<U>> : std::true_type {};
}  // namespace detail

template <class T, class M>
constexpr JsonField<T, M, FieldKind::Required> required(std::string_view name, M T::*member) {
  return {name, member};
}
template <class T, class M>
constexpr JsonField<T, M, FieldKind::Optional> optional(std::string_view name, M T::*member) {
  static_assert(detail::is_std_optional<M>::value, "an optional key needs a std::optional member");
  return {name, member};
}
template <class T, class M>
constexpr JsonField<T, M, FieldKind::Defaulted> defaulted(std::string_view name, M T::*member) {
  return {name, member};
}
template <class T>
constexpr JsonField<T, std::string, FieldKind::NullAsEmpty> null_as_empty(std::string_view name,
                                                                          std::string T::*member) {
  return {name, member};
}

template <class T>
concept JsonRecordType = requires {
  JsonRecord<T>::name;
  JsonRecord<T>::fields;
};

template <class E>
concept JsonEnumType = std::is_enum_v<E> && requires {
  JsonEnum<E>::spellings;
};

namespace detail {

template <class R>
constexpr bool denies_unknown_fields() {
  if constexpr (requires { R::deny_unknown_fields; })
    return R::deny_unknown_fields;
  else
    return false;
}

template <class R>
constexpr bool optional_tail_as_none() {
  if constexpr (requires { R::array_optional_tail_as_none; })
    return R::array_optional_tail_as_none;
  else
    return false;
}

template <class R>
constexpr const auto& written_fields() {
  if constexpr (requires { R::write_fields; })
    return R::write_fields;
  else
    return R::fields;
}

template <class Tuple>
constexpr auto names_of(const Tuple& fields) {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
      fields);
}

template <class T>
const std::string& struct_expected() {
  static const std::string text = "struct " + std::string(JsonRecord<T>::name);
  return text;
}

template <class T>
const std::string& struct_with_elements() {
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;
  static const std::string text =
      fmt::format("struct {} with {} element{}", JsonRecord<T>::name, n, n == 1 ? "" : "s");
  return text;
}

template <class V>
bool is_empty_value(const V& v) {
  if constexpr (is_std_optional<V>::value)
    return !v.has_value() || is_empty_value(*v);
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

// Reads one field's value, with the field's type word and secrecy in force.
template <class F>
[[gnu::always_inline]] inline bool read_field_value(JsonReader& r, const F& f,
                                                    typename F::Member& m) {
  std::string_view outer_word = r.swap_type_word(f.word);
  if (f.is_secret) r.enter_secret();
  bool ok;
  if constexpr (F::kind == FieldKind::NullAsEmpty) {
    bool is_null = false;
    ok = r.read_null(is_null);
    if (ok) {
      if (is_null)
        m.clear();
      else
        ok = r.read_string(m);
    }
  } else {
    ok = JsonCodec<typename F::Member>::read(r, m);
  }
  if (f.is_secret) r.leave_secret();
  r.swap_type_word(outer_word);
  return ok;
}

// The state of a field whose key was absent (or whose array element was missing).
template <class F>
void set_absent(const F& f, typename F::Record& out) {
  if constexpr (F::kind == FieldKind::Optional)
    (out.*(f.member)).reset();
  else if constexpr (F::kind == FieldKind::NullAsEmpty)
    (out.*(f.member)).clear();
}

template <class T>
struct RecordMapping {
  using R = JsonRecord<T>;
  static constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>;
  static constexpr auto names = names_of(R::fields);

  template <size_t I>
  static int read_member(JsonReader& r, ObjectCursor& c, T& out, std::array<bool, N>& seen) {
    const auto& f = std::get<I>(R::fields);
    if (seen[I]) {
      r.fail_duplicate_field(f.name);
      return -1;
    }
    seen[I] = true;
    if (!c.colon()) return -1;
    return read_field_value(r, f, out.*(f.member)) ? 1 : -1;
  }

  template <size_t... I>
  static int match(JsonReader& r, ObjectCursor& c, std::string_view key, T& out,
                   std::array<bool, N>& seen, std::index_sequence<I...>) {
    (void)key;
    int result = 0;
    (void)((key == std::get<I>(R::fields).name ? (result = read_member<I>(r, c, out, seen), true)
                                               : false) ||
           ...);
    return result;
  }

  template <size_t I>
  static bool check_absent(JsonReader& r, T& out, const std::array<bool, N>& seen) {
    const auto& f = std::get<I>(R::fields);
    if (seen[I]) return true;
    if constexpr (std::remove_cvref_t<decltype(f)>::kind == FieldKind::Required) {
      return r.fail_missing_field(f.name);
    } else {
      set_absent(f, out);
      return true;
    }
  }

  template <size_t... I>
  static bool check_all_absent(JsonReader& r, T& out, const std::array<bool, N>& seen,
                               std::index_sequence<I...>) {
    return (check_absent<I>(r, out, seen) && ...);
  }

  static bool read_members(JsonReader& r, ObjectCursor& c, T& out) {
    std::array<bool, N> seen{};
    for (;;) {
      std::string_view key;
      int k = c.next_key(key);
      if (k < 0) return false;
      if (k == 0) break;
      int result = match(r, c, key, out, seen, std::make_index_sequence<N>{});
      if (result < 0) return false;
      if (result == 0) {
        if constexpr (denies_unknown_fields<R>()) {
          return r.fail_unknown_field(key, names);
        } else {
          if (!c.colon() || !r.skip_value()) return false;
        }
      }
    }
    return check_all_absent(r, out, seen, std::make_index_sequence<N>{});
  }

  template <size_t I>
  static bool read_element(JsonReader& r, ArrayCursor& c, T& out) {
    const auto& f = std::get<I>(R::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    int k = c.next();
    if (k < 0) return false;
    if (k == 0) {
      if constexpr (F::kind == FieldKind::Defaulted || F::kind == FieldKind::NullAsEmpty ||
                    (F::kind == FieldKind::Optional && optional_tail_as_none<R>())) {
        set_absent(f, out);
        return true;
      } else {
        return r.fail_invalid_length(I, struct_with_elements<T>());
      }
    }
    return read_field_value(r, f, out.*(f.member));
  }

  template <size_t... I>
  static bool read_elements(JsonReader& r, ArrayCursor& c, T& out, std::index_sequence<I...>) {
    return (read_element<I>(r, c, out) && ...);
  }

  static bool read(JsonReader& r, T& out) {
    return r.read_object_or_array(
        struct_expected<T>(), [&](ObjectCursor& c) { return read_members(r, c, out); },
        [&](ArrayCursor& c) { return read_elements(r, c, out, std::make_index_sequence<N>{}); });
  }

  template <class F>
  static void write_member(JsonWriter& w, const F& f, const T& value) {
    const auto& m = value.*(f.member);
    if constexpr (is_std_optional<typename F::Member>::value) {
      if (f.omit_none && !m.has_value()) return;
    }
    if (f.omit_empty && is_empty_value(m)) return;
    w.key(f.name);
    JsonCodec<typename F::Member>::write(w, m);
  }

  static void write(JsonWriter& w, const T& value) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_member(w, f, value), ...); }, written_fields<R>());
    w.end_object();
  }
};

template <class T>
constexpr std::string_view unsigned_word() {
  if constexpr (sizeof(T) == 1) return "u8";
  if constexpr (sizeof(T) == 2) return "u16";
  if constexpr (sizeof(T) == 4) return "u32";
  return "u64";
}

template <class T>
constexpr std::string_view signed_word() {
  if constexpr (sizeof(T) == 1) return "i8";
  if constexpr (sizeof(T) == 2) return "i16";
  if constexpr (sizeof(T) == 4) return "i32";
  return "i64";
}

}  // namespace detail

// ---- Codecs of the member types

template <JsonRecordType T>
struct JsonCodec<T> {
  static bool read(JsonReader& r, T& out) { return detail::RecordMapping<T>::read(r, out); }
  static void write(JsonWriter& w, const T& value) { detail::RecordMapping<T>::write(w, value); }
};

template <>
struct JsonCodec<std::string> {
  static bool read(JsonReader& r, std::string& out) { return r.read_string(out); }
  static void write(JsonWriter& w, const std::string& value) { w.string(value); }
};

template <>
struct JsonCodec<bool> {
  static bool read(JsonReader& r, bool& out) { return r.read_bool(out); }
  static void write(JsonWriter& w, bool value) { w.boolean(value); }
};

template <class T>
requires(std::is_integral_v<T>&& std::is_unsigned_v<T> &&
         !std::is_same_v<T, bool>) struct JsonCodec<T> {
  static bool read(JsonReader& r, T& out) {
    uint64_t v = 0;
    if (!r.read_unsigned(v, std::numeric_limits<T>::max(), r.type_word(detail::unsigned_word<T>())))
      return false;
    out = static_cast<T>(v);
    return true;
  }
  static void write(JsonWriter& w, T value) { w.unsigned_integer(value); }
};

template <class T>
requires(std::is_integral_v<T>&& std::is_signed_v<T>) struct JsonCodec<T> {
  static bool read(JsonReader& r, T& out) {
    int64_t v = 0;
    if (!r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       r.type_word(detail::signed_word<T>())))
      return false;
    out = static_cast<T>(v);
    return true;
  }
  static void write(JsonWriter& w, T value) { w.signed_integer(value); }
};

template <>
struct JsonCodec<float> {
  static bool read(JsonReader& r, float& out) {
    JsonNumber n;
    if (!r.read_number(n, r.type_word("f32"))) return false;
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned:
        out = static_cast<float>(n.u);
        break;
      case JsonNumber::Kind::Signed:
        out = static_cast<float>(n.i);
        break;
      case JsonNumber::Kind::Float:
        out = static_cast<float>(n.f);
        break;
    }
    return true;
  }
  static void write(JsonWriter& w, float value) { w.float32(value); }
};

template <>
struct JsonCodec<double> {
  static bool read(JsonReader& r, double& out) { return r.read_float(out, r.type_word("f64")); }
  static void write(JsonWriter& w, double value) { w.float64(value); }
};

template <class U>
struct JsonCodec<std::optional<U>> {
  static bool read(JsonReader& r, std::optional<U>& out) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return JsonCodec<U>::read(r, *out);
  }
  static void write(JsonWriter& w, const std::optional<U>& value) {
    if (value)
      JsonCodec<U>::write(w, *value);
    else
      w.null();
  }
};

template <class U>
struct JsonCodec<std::vector<U>> {
  static bool read(JsonReader& r, std::vector<U>& out) {
    return r.read_array("a sequence", [&](ArrayCursor& c) {
      for (;;) {
        int k = c.next();
        if (k <= 0) return k == 0;
        if constexpr (std::is_same_v<U, bool>) {
          bool v = false;
          if (!r.read_bool(v)) return false;
          out.push_back(v);
        } else {
          out.emplace_back();
          if (!JsonCodec<U>::read(r, out.back())) return false;
        }
      }
    });
  }
  static void write(JsonWriter& w, const std::vector<U>& value) {
    w.begin_array();
    for (const auto& item : value) JsonCodec<U>::write(w, item);
    w.end_array();
  }
};

template <class V>
struct JsonCodec<std::map<std::string, V>> {
  using Map = std::map<std::string, V>;
  static bool read(JsonReader& r, Map& out) {
    return r.read_object("a map", [&](ObjectCursor& c) {
      for (;;) {
        std::string_view key;
        int k = c.next_key(key);
        if (k <= 0) return k == 0;
        // Documents usually list keys in order: the end is tried first, which costs one
        // comparison with the last key; only a key out of order is searched for.
        const size_t before = out.size();
        auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple());
        if (out.size() == before) it->second = V{};  // a repeated key keeps the last value
        if (!c.colon() || !JsonCodec<V>::read(r, it->second)) return false;
      }
    });
  }
  static void write(JsonWriter& w, const Map& value) {
    w.begin_object();
    for (const auto& [key, item] : value) {
      w.key(key);
      JsonCodec<V>::write(w, item);
    }
    w.end_object();
  }
};

// Maps keyed by integers, written as decimal strings in ascending numeric order.
template <class K, class V, class C>
requires(std::is_integral_v<K>&& std::is_unsigned_v<K> &&
         !std::is_same_v<K, bool>) struct JsonCodec<std::map<K, V, C>> {
  using Map = std::map<K, V, C>;
  static bool read(JsonReader& r, Map& out) {
    return r.read_object("a map", [&](ObjectCursor& c) {
      for (;;) {
        int k = c.next();
        if (k <= 0) return k == 0;
        uint64_t key = 0;
        if (!c.key_unsigned(key, std::numeric_limits<K>::max(), detail::unsigned_word<K>()))
          return false;
        if (!c.colon()) return false;
        V value{};
        if (!JsonCodec<V>::read(r, value)) return false;
        out.insert_or_assign(out.end(), static_cast<K>(key), std::move(value));
      }
    });
  }
  static void write(JsonWriter& w, const Map& value) {
    w.begin_object();
    char buf[24];
    for (const auto& [key, item] : value) {
      auto res = std::to_chars(buf, buf + sizeof buf, key);
      w.key(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
      JsonCodec<V>::write(w, item);
    }
    w.end_object();
  }
};

template <class A, class B>
struct JsonCodec<std::pair<A, B>> {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static bool read(JsonReader& r, std::pair<A, B>& out) {
    return r.read_array(kExpected, [&](ArrayCursor& c) {
      int k = c.next();
      if (k < 0) return false;
      if (k == 0) return r.fail_invalid_length(0, kExpected);
      if (!JsonCodec<A>::read(r, out.first)) return false;
      k = c.next();
      if (k < 0) return false;
      if (k == 0) return r.fail_invalid_length(1, kExpected);
      return JsonCodec<B>::read(r, out.second);
    });
  }
  static void write(JsonWriter& w, const std::pair<A, B>& value) {
    w.begin_array();
    JsonCodec<A>::write(w, value.first);
    JsonCodec<B>::write(w, value.second);
    w.end_array();
  }
};

template <>
struct JsonCodec<JsonValue> {
  static bool read(JsonReader& r, JsonValue& out) { return read_json_tree(r, out); }
  static void write(JsonWriter& w, const JsonValue& value) { write_json_tree(w, value); }
};

// ---- Unit enumerations

template <JsonEnumType E>
constexpr std::string_view enum_spelling(E value) {
  return JsonEnum<E>::spellings[static_cast<size_t>(value)];
}

template <JsonEnumType E>
struct JsonCodec<E> {
  static bool read(JsonReader& r, E& out) {
    size_t index = 0;
    if (!r.read_unit_variant(JsonEnum<E>::spellings, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(JsonWriter& w, E value) { w.string(enum_spelling(value)); }
};

// ---- Tagged forms

// Tries each reader in order on the same value, held once; the first that succeeds gives
// the value. When none does, the read fails with "data did not match any variant of
// untagged enum {name}" and nothing else. Each reader is bool(JsonReader&, T&).
template <class T, class... Readers>
bool read_untagged(JsonReader& r, std::string_view name, T& out, Readers&&... readers) {
  std::string storage;
  std::string_view held;
  if (!r.capture_value(storage, held)) return false;
  bool done = false;
  auto attempt = [&](auto& reader) {
    if (done) return;
    JsonReader variant_reader = r.detached_reader(held);
    T candidate{};
    if (reader(variant_reader, candidate)) {
      out = std::move(candidate);
      done = true;
    }
  };
  (attempt(readers), ...);
  if (done) return true;
  return r.fail_custom(fmt::format("data did not match any variant of untagged enum {}", name));
}

// An enumeration written as {"<tag>": "<spelling>", "<content>": <data>}; variants without
// data are written with the tag alone.
struct AdjacentlyTagged {
  std::string_view type_name;                       // "Runtime"
  std::string_view tag;                             // "engine"
  std::string_view content;                         // "build"
  std::span<const std::string_view> spellings;      // JSON text of each variant
  std::span<const std::string_view> variant_names;  // for "unit variant Runtime::Java"
  std::span<const bool> unit;                       // variants that carry no data
};

namespace detail {
bool read_adjacent_unit_content(JsonReader& r, const AdjacentlyTagged& form, size_t variant);
// 0: object ended, 1: tag key, 2: content key (its ':' not yet read); false on failure.
bool next_adjacent_key(JsonReader& r, ObjectCursor& c, const AdjacentlyTagged& form, int& which);
}  // namespace detail

// Reads the variant's index into `variant`; `read_content(JsonReader&, size_t variant)`
// reads the data of a variant that has some. When the content comes before the tag it is
// held and read once the tag is known.
template <class F>
bool read_adjacently_tagged(JsonReader& r, const AdjacentlyTagged& form, size_t& variant,
                            F&& read_content) {
  auto content_of = [&](JsonReader& from) {
    if (form.unit[variant]) return detail::read_adjacent_unit_content(from, form, variant);
    return static_cast<bool>(read_content(from, variant));
  };
  std::string expected = fmt::format("adjacently tagged enum {}", form.type_name);
  return r.read_object_or_array(
      expected,
      [&](ObjectCursor& c) {
        int which = 0;
        if (!detail::next_adjacent_key(r, c, form, which)) return false;
        if (which == 0) return r.fail_missing_field(form.tag);
        if (which == 1) {
          if (!c.colon() || !r.read_variant_identifier(form.spellings, variant)) return false;
          if (!detail::next_adjacent_key(r, c, form, which)) return false;
          if (which == 1) return r.fail_duplicate_field(form.tag);
          if (which == 0) return form.unit[variant] ? true : r.fail_missing_field(form.content);
          if (!c.colon() || !content_of(r)) return false;
        } else {
          std::string storage;
          std::string_view held;
          if (!c.colon() || !r.capture_value(storage, held)) return false;
          if (!detail::next_adjacent_key(r, c, form, which)) return false;
          if (which == 2) return r.fail_duplicate_field(form.content);
          if (which == 0) return r.fail_missing_field(form.tag);
          if (!c.colon() || !r.read_variant_identifier(form.spellings, variant)) return false;
          JsonReader held_reader = r.detached_reader(held);
          if (!content_of(held_reader)) return r.fail_from(held_reader);
        }
        if (!detail::next_adjacent_key(r, c, form, which)) return false;
        if (which == 1) return r.fail_duplicate_field(form.tag);
        if (which == 2) return r.fail_duplicate_field(form.content);
        return true;
      },
      [&](ArrayCursor& c) {
        int k = c.next();
        if (k < 0) return false;
        if (k == 0) return r.fail_invalid_length(0, expected);
        if (!r.read_variant_identifier(form.spellings, variant)) return false;
        k = c.next();
        if (k < 0) return false;
        if (k == 0) return r.fail_invalid_length(1, expected);
        return content_of(r);
      });
}

// `write_content(JsonWriter&, size_t variant)` writes the data of a variant that has some.
template <class F>
void write_adjacently_tagged(JsonWriter& w, const AdjacentlyTagged& form, size_t variant,
                             F&& write_content) {
  w.begin_object();
  w.key(form.tag);
  w.string(form.spellings[variant]);
  if (!form.unit[variant]) {
    w.key(form.content);
    write_content(w, variant);
  }
  w.end_object();
}

// ---- Documents

// A complete document in memory: one value, then only whitespace. Errors have kind
// ErrorKind::Json and end in " at line L column C".
template <class T>
Result<T> read_json_document(std::string_view bytes) {
  JsonReader r(bytes);
  T out{};
  if (JsonCodec<T>::read(r, out) && r.finish()) return out;
  return std::unexpected(r.take_error());
}

// The same over a stream, positions counted as the bytes arrive. A failure of the source
// itself is returned as the source reported it.
template <class T>
Result<T> read_json_stream(ByteSource& source) {
  JsonReader r(source);
  T out{};
  if (JsonCodec<T>::read(r, out) && r.finish()) return out;
  return std::unexpected(r.take_error());
}

// A record from a generic tree; errors carry no position.
template <class T>
Result<T> read_json_from_value(const JsonValue& value) {
  JsonWriter w(JsonWriter::Layout::Compact);
  write_json_tree(w, value);
  JsonReader r = JsonReader::detached(w.bytes());
  T out{};
  if (JsonCodec<T>::read(r, out) && r.finish()) return out;
  return std::unexpected(r.take_error());
}

// No line feed after the value; owners add one where their document has it.
template <class T>
std::string write_json_pretty(const T& value) {
  JsonWriter w(JsonWriter::Layout::Pretty);
  JsonCodec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_json_compact(const T& value) {
  JsonWriter w(JsonWriter::Layout::Compact);
  JsonCodec<T>::write(w, value);
  return w.take();
}

}  // namespace vantor::records
