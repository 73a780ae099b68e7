#pragma once

// Standard base64 (RFC 4648: "+" and "/", "=" padding), for every text form the launcher
// reads or writes: content artwork, the agent's prefetched metadata, the update feed.

#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor {

std::string base64_encode(std::string_view bytes);

// Padding required and only the canonical encoding: the unused bits of the last symbol must
// be zero, so no two texts decode to the same bytes. The messages name the offending symbol
// and its offset without repeating the text.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace vantor
