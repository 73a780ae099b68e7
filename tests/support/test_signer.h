#pragma once

// A companion release signer of the tests' own: a throwaway Ed25519 key made when the test
// runs (no key is ever committed), and the signed texts of a release as the companion
// project publishes them.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "game/norvale/build.h"
#include "game/norvale/build_trust.h"

namespace vantor::test {

class TestSigner {
 public:
  TestSigner();
  // The raw 32 bytes of the public key, and its key-list line (standard base64).
  std::string public_key() const;
  std::string key_line() const;
  // The raw 64-byte signature of `message`.
  std::string sign(std::string_view message) const;
  // A signature text for `identity` over `checksums`: a label line, then the base64
  // signature of "norvale release <identity>\n<checksums>".
  std::string signature_text(std::string_view identity, std::string_view checksums) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// One checksum line for `file`, the digest being 64 copies of `digit`.
std::string sums_line(std::string_view file, char digit = 'a');

inline constexpr std::string_view kTestBuildVersion = "nightly-2025-01-02-abc1234";

// A Nightly build whose checksum text lists the client archive and which `signer` signed.
game::norvale::Build signed_build(const TestSigner& signer,
                                  std::string_view version = kTestBuildVersion,
                                  std::string_view tag = "nightly");

// Key lists that trust `official` (and `legacy`, when given) only.
game::norvale::TrustKeys trust_keys(const TestSigner* official, const TestSigner* legacy = nullptr);

}  // namespace vantor::test
