/*
 * Turns JSON text into a JsonValue tree and back, and gives typed access to the tree's nodes.
 * Reading descends through the reader one value at a time, builds each container in a local, and
 * moves it into the caller's value once its body has succeeded. Repeated keys are settled per
 * object when its body ends. Writing walks the tree and hands each node to the writer, members in
 * their stored order.
 */
#include "records/json_value.h"

#include <unordered_map>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace vantor::records {

namespace {
// Objects up to this size find repeated keys by scanning; larger ones by a hash index.
constexpr size_t kLinearMergeLimit = 16;

// First place, last value.
void merge_repeated_keys(std::vector<JsonObject::Member>& members) {
  // Keys keep their relative order: a:1, b:2, a:3 becomes a:3, b:2. Without a repeat the vector is
  // left as it is and nothing is moved.
  size_t n = members.size();
  if (n < 2) return;
  std::vector<JsonObject::Member> merged;
  if (n <= kLinearMergeLimit) {
    bool repeated = false;
    for (size_t i = 1; i < n && !repeated; ++i)
      for (size_t j = 0; j < i; ++j)
        if (members[j].first == members[i].first) {
          repeated = true;
          break;
        }
    if (!repeated) return;
    // A repeat gives up only its value, and a member moves whole only when its key is new, so
    // m.first is intact for every comparison.
    for (auto& m : members) {
      bool found = false;
      for (auto& kept : merged)
        if (kept.first == m.first) {
          kept.second = std::move(m.second);
          found = true;
          break;
        }
      if (!found) merged.push_back(std::move(m));
    }
  } else {
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(n);
    bool repeated = false;
    // A failed emplace leaves the earlier entry alone, and that failure is also how a repeat is
    // noticed.
    for (size_t i = 0; i < n; ++i)
      if (!index.emplace(members[i].first, i).second) repeated = true;
    if (!repeated) return;
    // index now maps each key to its first place; find the last value of each.
    std::vector<size_t> last(n);
    // Later places overwrite earlier ones: a key at places 0 and 16 sets last[0] to 0, then to 16.
    for (size_t i = 0; i < n; ++i) last[index[members[i].first]] = i;
    std::vector<bool> first(n, false);
    for (auto& [key, place] : index) first[place] = true;
    // The index holds views into these keys, so its lookups must be over before the keys are moved
    // out. In the example above, place 0 takes the value of place 16, and place 16 is dropped
    // because it is not a first place.
    for (size_t i = 0; i < n; ++i)
      if (first[i])
        merged.emplace_back(std::move(members[i].first), std::move(members[last[i]].second));
  }
  members = std::move(merged);
}
}  // namespace

const JsonValue* JsonObject::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

// The pointer is into the member vector, so an insert that appends can invalidate it.
JsonValue* JsonObject::find(std::string_view key) {
  for (auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

void JsonObject::insert(std::string key, JsonValue value) {
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

// Order counts, since the member vectors are compared: {"a":1,"b":2} does not equal {"b":2,"a":1}.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

std::optional<bool> JsonValue::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// A Signed value gives nothing here even when it is not negative; as_i64 accepts both integer
// kinds.
std::optional<uint64_t> JsonValue::as_u64() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<int64_t> JsonValue::as_i64() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  // The range is tested before the cast: 9223372036854775807 still fits, 9223372036854775808 gives
  // nothing.
  if (auto* u = std::get_if<uint64_t>(&v_))
    if (*u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*u);
  return std::nullopt;
}

std::optional<double> JsonValue::as_f64() const {
  if (auto* f = std::get_if<double>(&v_)) return *f;
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (auto* u = std::get_if<uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonObject* o = as_object();
  return o ? o->find(key) : nullptr;
}

// On failure out keeps the value it had, because it is assigned only after the whole value was
// read.
bool read_json_tree(JsonReader& r, JsonValue& out, bool unique_keys) {
  int c = r.peek_ws();
  switch (c) {
    case -1:
      return r.fail_syntax_peek(JsonSyntax::EofWhileParsingValue);
    case 'n':
    case 't':
    case 'f': {
      std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      r.skip_byte();
      if (!r.parse_ident(rest)) return false;
      if (c == 'n')
        out = JsonValue();
      else
        out = JsonValue(c == 't');
      return true;
    }
    case '"': {
      std::string_view s;
      if (!r.parse_string_token(s)) return false;
      out = JsonValue(std::string(s));
      return true;
    }
    case '[': {
      JsonArray items;
      bool ok = r.array_body([&](ArrayCursor& cursor) {
        for (;;) {
          int k = cursor.next();
          if (k <= 0) return k == 0;
          // The element is built in its final place and filled by the recursion. The reference
          // stays valid meanwhile, because a nested array collects into its own items.
          items.emplace_back();
          if (!read_json_tree(r, items.back(), unique_keys)) return false;
        }
      });
      if (!ok) return false;
      out = JsonValue(std::move(items));
      return true;
    }
    case '{': {
      JsonObject object;
      bool ok = r.object_body([&](ObjectCursor& cursor) {
        for (;;) {
          std::string_view key;
          int k = cursor.next_key(key);
          if (k <= 0) return k == 0;
          // The key needs its own copy: it has to last through the recursive read of the value and
          // then move into the member.
          std::string owned(key);
          // Looked up before the colon and the value, so a repeat fails without its value being
          // parsed.
          if (unique_keys && object.find(owned)) return r.fail_duplicate_field(owned);
          if (!cursor.colon()) return false;
          JsonValue value;
          if (!read_json_tree(r, value, unique_keys)) return false;
          // Appended without looking for an earlier key, so the vector may hold repeats until the
          // merge below; with unique_keys there are none left to merge.
          object.members_.emplace_back(std::move(owned), std::move(value));
        }
      });
      if (!ok) return false;
      merge_repeated_keys(object.members_);
      out = JsonValue(std::move(object));
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber n;
        if (!r.parse_number_token(n)) return false;
        // The number's kind is kept in the tree and counts in comparisons: Unsigned 1 does not
        // equal Float 1.0.
        switch (n.kind) {
          case JsonNumber::Kind::Unsigned:
            out = JsonValue(n.u);
            break;
          case JsonNumber::Kind::Signed:
            out = JsonValue(n.i);
            break;
          case JsonNumber::Kind::Float:
            out = JsonValue(n.f);
            break;
        }
        return true;
      }
      return r.fail_syntax_peek(JsonSyntax::ExpectedSomeValue);
  }
}

void write_json_tree(JsonWriter& w, const JsonValue& value) {
  // Kind is the variant's index, so the enum must list its kinds in the variant's order. Each
  // dereference below relies on the kind just matched.
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      w.null();
      return;
    case JsonValue::Kind::Bool:
      w.boolean(*value.as_bool());
      return;
    case JsonValue::Kind::Unsigned:
      w.unsigned_integer(*value.as_u64());
      return;
    case JsonValue::Kind::Signed:
      w.signed_integer(*value.as_i64());
      return;
    case JsonValue::Kind::Float:
      // An infinity or NaN comes out as null, so such a tree does not read back the same.
      w.float64(*value.as_f64());
      return;
    case JsonValue::Kind::String:
      w.string(*value.as_string());
      return;
    case JsonValue::Kind::Array:
      w.begin_array();
      for (const auto& item : *value.as_array()) write_json_tree(w, item);
      w.end_array();
      return;
    case JsonValue::Kind::Object:
      w.begin_object();
      for (const auto& [key, member] : *value.as_object()) {
        w.key(key);
        write_json_tree(w, member);
      }
      w.end_object();
      return;
  }
}

Result<JsonValue> read_json_value(std::string_view bytes, bool unique_keys) {
  JsonReader r(bytes);
  JsonValue out;
  // Input such as "1 2" gets through the first call and fails in finish.
  if (read_json_tree(r, out, unique_keys) && r.finish()) return out;
  return std::unexpected(r.take_error());
}

}  // namespace vantor::records
