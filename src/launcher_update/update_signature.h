#pragma once

// The two primitives the update feed is built on: strict base64 and Ed25519 verification.

#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::launcher_update {

// Standard alphabet ("+" and "/"), "=" padding required, and only the canonical encoding:
// the unused bits of the last symbol must be zero. The messages name the offending symbol
// and its offset without repeating the text.
Result<std::string> decode_base64_strict(std::string_view text);

// True when `signature` is a valid Ed25519 signature (RFC 8032) of `message` under
// `public_key`; a key that is not 32 bytes or a signature that is not 64 bytes never is.
bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message);

}  // namespace vantor::launcher_update
