/*
 * Finds the next tag or content key of an adjacently tagged object and reads the content of
 * variants without data, for the reader template.
 */
#include "records/json_mapping.h"

namespace vantor::records::detail {

bool read_adjacent_unit_content(JsonReader& r, const AdjacentlyTagged& form, size_t variant) {
  std::string expected =
      fmt::format("unit variant {}::{}", form.type_name, form.variant_names[variant]);
  return r.read_unit_value(expected);
}

bool next_adjacent_key(JsonReader& r, ObjectCursor& c, const AdjacentlyTagged& form, int& which) {
  for (;;) {
    std::string_view key;
    int k = c.next_key(key);
    if (k < 0) return false;
    // The object's end is a success here; the caller decides whether a key is missing, since unit
    // variants may omit their content.
    if (k == 0) {
      which = 0;
      return true;
    }
    if (key == form.tag) {
      which = 1;
      return true;
    }
    if (key == form.content) {
      which = 2;
      return true;
    }
    // Other keys are dropped, their values parsed in full.
    if (!c.colon() || !r.skip_value()) return false;
  }
}

}  // namespace vantor::records::detail
