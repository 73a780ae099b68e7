#include "records/json_wipe.h"

#include "core/wipe.h"

namespace vantor::records {

void wipe_json_tree(JsonValue& value) noexcept {
  // The tree has no mutable string accessor; the value itself is not const, so writing
  // through the cast is defined.
  if (const std::string* text = value.as_string()) {
    wipe_string(const_cast<std::string&>(*text));
  } else if (auto* array = value.as_array()) {
    for (auto& item : *array) wipe_json_tree(item);
  } else if (auto* object = value.as_object()) {
    for (auto& [key, member] : object->members()) {
      wipe_string(key);
      wipe_json_tree(member);
    }
  }
}

}  // namespace vantor::records
