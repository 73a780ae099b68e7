#include "game/minecraft/loader_records.h"

#include <openssl/evp.h>

#include <array>

namespace vantor::game::minecraft {

std::string overlay_profile_sha1(const OverlayProfile& profile) {
  const std::string compact = records::write_json_compact(profile);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-1 cannot fail on bytes in memory; a failure here would be a broken library.
  EVP_Digest(compact.data(), compact.size(), digest.data(), &length, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace vantor::game::minecraft
