#include "core/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_signer.h"

namespace vantor {
namespace {

// Little-endian 32-byte numbers written as hex, most significant byte last.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

const std::string kIdentity = from_hex("01" + std::string(62, '0'));
const std::string kZeroScalar(32, '\0');
// R = the identity, S = 0: what [S]B = R + [k]A accepts whenever [k]A is the identity.
const std::string kIdentitySignature = kIdentity + kZeroScalar;

// S + L, which reads as the same scalar modulo L but is not its canonical encoding.
std::string with_order_added(std::string signature) {
  const std::string order =
      from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) +
                         static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519, AGoodSignatureHoldsOnlyForItsKeyAndMessage) {
  test::TestSigner signer;
  test::TestSigner other;
  const std::string signature = signer.sign("message");
  EXPECT_TRUE(verify_ed25519(signer.public_key(), signature, "message"));
  EXPECT_FALSE(verify_ed25519(signer.public_key(), signature, "messagf"));
  EXPECT_FALSE(verify_ed25519(other.public_key(), signature, "message"));
  EXPECT_FALSE(verify_ed25519(signer.public_key(), signature.substr(1), "message"));
}

TEST(Ed25519, SmallOrderAndNonCanonicalKeysAndSignaturesAreRefused) {
  // Every point of order 1, 2, 4 or 8, with the sign bit clear and set, and encodings of
  // y at p and above (p + 1 reads as the identity).
  const char* small_or_odd_keys[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000080",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const char* hex : small_or_odd_keys) {
    const std::string key = from_hex(hex);
    // Under a small-order key the identity signature holds for one message in eight or more;
    // none of these sixteen may pass.
    for (int i = 0; i < 16; ++i) {
      const std::string message = "norvale release " + std::to_string(i);
      EXPECT_FALSE(verify_ed25519(key, kIdentitySignature, message)) << hex << " " << i;
    }
  }

  test::TestSigner signer;
  const std::string good = signer.sign("message");
  ASSERT_TRUE(verify_ed25519(signer.public_key(), good, "message"));
  const std::string bad_signatures[] = {
      with_order_added(good),
      // R replaced by small-order points.
      kIdentity + good.substr(32),
      from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a") +
          good.substr(32),
      // R with y at p + 1.
      from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f") +
          good.substr(32),
      // S all ones, far above L.
      good.substr(0, 32) + std::string(32, '\xff'),
  };
  for (const std::string& signature : bad_signatures)
    EXPECT_FALSE(verify_ed25519(signer.public_key(), signature, "message"));
}

}  // namespace
}  // namespace vantor
