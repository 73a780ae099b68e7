#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::launcher_state {

// Small Unicode helpers for the name rules of the workspace. Text is UTF-8; an invalid byte
// reads as U+FFFD so rules never read past a broken sequence.

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it.
char32_t next_char(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Below U+0020, or U+007F to U+009F.
bool is_control(char32_t c);

// Leading and trailing White_Space removed, nothing else.
std::string_view trim_white_space(std::string_view text);
// Number of scalar values.
size_t char_count(std::string_view text);
// The first `count` scalar values.
std::string_view first_chars(std::string_view text, size_t count);
bool has_control_char(std::string_view text);

}  // namespace vantor::launcher_state
