#pragma once

#include <compare>
#include <string_view>

namespace vantor::ui {

// Display order of version texts: parts split at "." and "-", numeric parts (an optional "+"
// and digits that fit 32 bits) compared as numbers, others as bytes; fewer parts is smaller
// when all shared parts are equal. So 1.9 < 1.20 < 1.20.1, and 1.20-pre1 counts as newer
// than 1.20 (a display order only).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace vantor::ui
