#pragma once

// TOML documents of mod metadata, read with toml++ (only where a value must be exact, such as
// the icon path; display texts use the pattern lookup, which survives invalid TOML).

#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "core/error_chain.h"

namespace vantor::game::content {

// The parsed document, or the reader's complaint.
Result<toml::table> lookup_toml_metadata(std::string_view text);

// "logoFile" of the first table of the "mods" array, when the bytes are UTF-8 TOML that has
// one as a string.
std::optional<std::string> toml_logo_file(std::string_view bytes);

}  // namespace vantor::game::content
