/*
 * Hands Ed25519 verification to the core implementation.
 */
#include "launcher_update/update_signature.h"

#include "core/ed25519.h"

namespace vantor::launcher_update {

bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  // The qualified name matters: unqualified, this would call itself.
  return vantor::verify_ed25519(public_key, signature, message);
}

}  // namespace vantor::launcher_update
