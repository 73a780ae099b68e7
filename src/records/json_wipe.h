#pragma once

// Wiping a parsed tree that held secrets (a token answer, a sign-in body) before it is
// released. Apart from json_value.h because only the few owners of such trees need it.

#include "records/json_value.h"

namespace vantor::records {

// Zeros and empties every string of the tree, keys included; the shape stays.
void wipe_json_tree(JsonValue& value) noexcept;

}  // namespace vantor::records
