/*
 * Reads and writes the two JSON values that may take more than one shape, and turns records into
 * JSON trees. Reading offers one reader per shape to read_untagged; writing looks at which
 * alternative the variant holds, so a value goes back out in the shape it came in.
 */
#include "game/minecraft/version_records.h"

namespace vantor::records {

using game::minecraft::Argument;
using game::minecraft::ArgumentValue;

// Each reader fills a local first and moves it into the result only on success, so a list that
// fails halfway never reaches `a`.
bool JsonCodec<ArgumentValue>::read(JsonReader& r, ArgumentValue& out) {
  return read_untagged(
      r, "ArgumentValue", out,
      [](JsonReader& v, ArgumentValue& a) {
        std::string text;
        if (!v.read_string(text)) return false;
        a.value = std::move(text);
        return true;
      },
      [](JsonReader& v, ArgumentValue& a) {
        std::vector<std::string> list;
        if (!JsonCodec<std::vector<std::string>>::read(v, list)) return false;
        a.value = std::move(list);
        return true;
      });
}

void JsonCodec<ArgumentValue>::write(JsonWriter& w, const ArgumentValue& value) {
  if (const auto* single = std::get_if<ArgumentValue::Single>(&value.value)) {
    w.string(*single);
  } else {
    // Relies on the variant having just two alternatives: with a third, std::get would throw here.
    JsonCodec<ArgumentValue::Multiple>::write(w, std::get<ArgumentValue::Multiple>(value.value));
  }
}

bool JsonCodec<Argument>::read(JsonReader& r, Argument& out) {
  return read_untagged(
      r, "Argument", out,
      [](JsonReader& v, Argument& a) {
        std::string text;
        if (!v.read_string(text)) return false;
        a.form = std::move(text);
        return true;
      },
      [](JsonReader& v, Argument& a) {
        // The conditional form is an object only, never the array form of a record.
        if (v.peek_ws() != '{') return false;
        Argument::Conditional conditional;
        if (!JsonCodec<Argument::Conditional>::read(v, conditional)) return false;
        a.form = std::move(conditional);
        return true;
      });
}

// Mirrors read: Plain becomes a bare string again, Conditional an object.
void JsonCodec<Argument>::write(JsonWriter& w, const Argument& value) {
  if (const auto* plain = std::get_if<Argument::Plain>(&value.form)) {
    w.string(*plain);
  } else {
    JsonCodec<Argument::Conditional>::write(w, std::get<Argument::Conditional>(value.form));
  }
}

}  // namespace vantor::records

namespace vantor::game::minecraft {

namespace {
// Goes through the compact text, so the tree has exactly the keys that the record's writer emits.
template <class T>
records::JsonValue tree_of(const T& record) {
  // The writer's own output is well-formed and shallow, so reading it back cannot fail.
  auto tree = records::read_json_value(records::write_json_compact(record));
  return tree ? std::move(*tree) : records::JsonValue();
}
}  // namespace

records::JsonValue to_json_tree(const Artifact& artifact) { return tree_of(artifact); }
records::JsonValue to_json_tree(const LibraryDownloads& downloads) { return tree_of(downloads); }

}  // namespace vantor::game::minecraft
