#pragma once

#include <string>
#include <vector>

#include "records/json.h"

namespace vantor::game::ftb {

// The author names of an FTB pack document's `authors` value, in order: each element that
// is an object whose `name` is a string gives that string; every other element is skipped.
// A value that is not an array gives no names. The caller joins them with ", ".
std::vector<std::string> collect_ftb_author_names(const records::JsonValue* authors);

}  // namespace vantor::game::ftb
