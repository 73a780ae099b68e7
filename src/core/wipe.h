#pragma once

// Overwriting secrets before their memory goes back to the allocator, where a later crash
// dump or a reuse of the block could show them.

#include <string>

namespace vantor {

// Zeros the whole buffer, not only the text's length: a string that shrank keeps the bytes
// of its longer past in the capacity behind its end. Then empties the string (the buffer
// stays allocated).
void wipe_string(std::string& text) noexcept;

}  // namespace vantor
