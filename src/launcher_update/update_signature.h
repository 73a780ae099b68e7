#pragma once

// Ed25519 verification, which the update feed's signatures rest on (its base64 texts are
// read with base64_decode_strict).

#include <string_view>

namespace vantor::launcher_update {

// True when `signature` is a valid Ed25519 signature (RFC 8032) of `message` under
// `public_key`; a key that is not 32 bytes or a signature that is not 64 bytes never is.
bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message);

}  // namespace vantor::launcher_update
