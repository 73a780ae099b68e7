#pragma once

// Ed25519 verification (RFC 8032), which the update feed's and the companion builds'
// signatures rest on.

#include <string_view>

namespace vantor {

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// True when `signature` is a valid Ed25519 signature of `message` under `public_key`; a key
// that is not 32 bytes or a signature that is not 64 bytes never is. The strict checks hold
// as well: S below the group order, the key and R canonical and not of small order.
bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message);

}  // namespace vantor
