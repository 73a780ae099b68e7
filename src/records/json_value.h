#pragma once

// The generic JSON tree, for owners that inspect a document before or instead of mapping
// it. Objects keep their keys in document order; a repeated key keeps the place of its
// first occurrence and the value of its last.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_chain.h"

namespace vantor::records {

class JsonValue;
class JsonReader;
class JsonWriter;

using JsonArray = std::vector<JsonValue>;

class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  // The member's value by exact key text, or nullptr.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // Replaces the value of an existing key in its place, else appends.
  void insert(std::string key, JsonValue value);

  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // Defined below JsonValue: a member's size is known only there.
  size_t size() const;
  bool empty() const;
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  friend bool read_json_tree(JsonReader&, JsonValue&, bool);
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool v) : v_(v) {}
  JsonValue(uint64_t v) : v_(v) {}
  JsonValue(int64_t v) : v_(v) {}
  JsonValue(double v) : v_(v) {}
  JsonValue(std::string v) : v_(std::move(v)) {}
  JsonValue(const char* v) : v_(std::string(v)) {}
  JsonValue(JsonArray v) : v_(std::move(v)) {}
  JsonValue(JsonObject v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }

  // Each gives the value when it has that kind, else nothing.
  std::optional<bool> as_bool() const;
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  // Any number, as a float.
  std::optional<double> as_f64() const;
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&v_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&v_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&v_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&v_); }

  // The member of an object by exact key; nullptr when absent or not an object.
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, JsonArray, JsonObject>
      v_;
};

inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }

// Reads one whole value of any kind into a tree.
// With `unique_keys`, a key given twice in one object is an error instead of merged.
bool read_json_tree(JsonReader& r, JsonValue& out, bool unique_keys = false);
void write_json_tree(JsonWriter& w, const JsonValue& value);

// A complete document as a tree (only whitespace after the value).
Result<JsonValue> read_json_value(std::string_view bytes, bool unique_keys = false);

}  // namespace vantor::records
