#include "core/ed25519.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vantor {

namespace {

using Bytes32 = std::array<uint8_t, 32>;

// Little-endian, as Ed25519 writes its numbers.
// p = 2^255 - 19, the field's modulus.
constexpr Bytes32 kFieldPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
// L = 2^252 + 27742317777372353535851937790883648493, the order of the base point.
constexpr Bytes32 kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates of the eight points whose order divides 8, with the sign bit clear: 0
// (order 4), 1 (the identity), p - 1 (order 2), and the pair y8, p - y8 (order 8).
constexpr std::array<Bytes32, 5> kSmallOrderY = {{
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

Bytes32 bytes_of(std::string_view text) {
  Bytes32 out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(text[i]);
  return out;
}

// a < b for little-endian numbers of 32 bytes.
bool less_than(const Bytes32& a, const Bytes32& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// RFC 8032's strict reading of a point: y below p, so every point has one encoding, and no
// point of order 1, 2, 4 or 8 (whatever the sign bit says). Under such a key, or with such an
// R, one signature can hold for any message. The only points with x = 0, where the sign bit
// would give a second encoding, are y = 1 and y = p - 1, both refused here.
bool is_strict_point(std::string_view encoded) {
  Bytes32 y = bytes_of(encoded);
  y[31] &= 0x7f;
  if (!less_than(y, kFieldPrime)) return false;
  for (const Bytes32& small : kSmallOrderY) {
    if (y == small) return false;
  }
  return true;
}

}  // namespace

bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  if (public_key.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes)
    return false;
  // The signature is R (a point) then S (a scalar below L).
  if (!is_strict_point(public_key) || !is_strict_point(signature.substr(0, 32)) ||
      !less_than(bytes_of(signature.substr(32)), kGroupOrder))
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace vantor
