#pragma once

#include "core/text.h"

// The workspace's callers still name the core text rules through this namespace.
namespace vantor::launcher_state {

using vantor::append_utf8;
using vantor::char_count;
using vantor::first_chars;
using vantor::has_control_char;
using vantor::is_control;
using vantor::is_white_space;
using vantor::kReplacementChar;
using vantor::next_char;
using vantor::trim_white_space;

}  // namespace vantor::launcher_state
