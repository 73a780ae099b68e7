#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::norvale_transport {

inline constexpr std::string_view kRelayUrlRefused =
    "Expected a secure WebSocket relay URL without credentials, query, or fragment";
inline constexpr size_t kMaxRelayUrlBytes = 255;

// The relay URL a client asked for, as the bridge keys and connects to it: the normalized
// serialization (lower-case scheme and host, no default port, an empty path written "/"). The
// text is taken exactly as given; what the URL parser would strip or tidy (white space, a
// query, credentials) is refused instead.
Result<std::string> check_relay_url(std::string_view text);

}  // namespace vantor::norvale_transport
