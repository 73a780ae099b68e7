#pragma once

// Text forms shared by the reader's messages and the writer.

#include <string>
#include <string_view>

namespace vantor::records {

// How an error shows a string read inside a secret key, instead of its text.
inline constexpr std::string_view kHiddenString = "string (hidden)";
inline constexpr std::string_view kHiddenText = "(hidden)";

// Shortest decimal text that reads back to the same value, with ".0" on whole numbers and
// an exponent only for very large or very small magnitudes (12.5, 210.0, 1e300, 1.5e-7).
// Only for finite values.
std::string format_json_f64(double value);
std::string format_json_f32(float value);
void append_json_f64(std::string& out, double value);
void append_json_f32(std::string& out, float value);

// The string in double quotes with JSON escapes: \" \\ \b \f \n \r \t, other control
// characters as \u00xx (lower-case hex), every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// The string in double quotes as error messages quote found text: quotes, backslashes,
// control and invisible characters escaped (\", \\, \n, \u{1b}).
std::string debug_quoted(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace vantor::records
