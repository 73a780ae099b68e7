#pragma once

// The short escapes that every quoted form of outside text shares.

#include <string>

namespace vantor {

// Appends the two-character escape of a backslash, double quote, tab, CR or LF; false (and
// nothing appended) for any other character.
bool append_short_escape(std::string& out, char32_t c);

}  // namespace vantor
