#pragma once

// Two helpers of the content listing: the string value of one key in a mods.toml-style text,
// found by a pattern rather than a TOML parser (so a file that is not valid TOML still shows
// its name), and the fingerprint that tells whether an item's cached metadata still holds.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_cache/cache.h"
#include "platform/file_info.h"

namespace vantor::game::content {

// The key's string value at the start of a line, cleaned for display; empty when the key has
// no string value in the text or the pattern cannot be built.
std::string lookup_metadata_key(std::string_view text, std::string_view key);
// The same lookup under the name the metadata reader uses.
inline std::string read_toml_string_value(std::string_view text, std::string_view key) {
  return lookup_metadata_key(text, key);
}

// The key escaped for the pattern (exposed for tests).
std::string escape_metadata_key(std::string_view key);

// The item's fingerprint and size; a refusal of the fingerprint becomes a plain error with
// the same message.
Result<content_cache::ItemFingerprint> fingerprint_listed_item(const std::filesystem::path& path,
                                                               const platform::FileStatus& status);

}  // namespace vantor::game::content
