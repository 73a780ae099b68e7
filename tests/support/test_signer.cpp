/*
 * Makes release builds that are signed with a key generated on the spot, so signature checks can
 * be tried with trusted and foreign keys. signed_build() fills a build's fields, signature_text()
 * joins the identity and checksums into one message, and sign() signs it. trust_keys() collects
 * the raw public keys that a check is to accept.
 */
#include "support/test_signer.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "platform/companion_names.h"

namespace vantor::test {

TestSigner::TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

std::string TestSigner::public_key() const {
  std::string raw(32, '\0');
  size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
  return raw;
}

std::string TestSigner::key_line() const { return base64_encode(public_key()); }

std::string TestSigner::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named here and the message is signed in one
  // EVP_DigestSign call.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
  std::string signature(64, '\0');
  size_t length = signature.size();
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return signature;
}

std::string TestSigner::signature_text(std::string_view identity,
                                       std::string_view checksums) const {
  const std::string message = fmt::format("norvale release {}\n{}", identity, checksums);
  return "untrusted comment: signature of the test release\n" + base64_encode(sign(message)) + "\n";
}

std::string sums_line(std::string_view file, char digit) {
  return std::string(64, digit) + "  " + std::string(file) + "\n";
}

// The signed identity is the version; the tag is not part of the signed text. The checksums must
// be complete before signing, as the signature covers them byte for byte.
game::norvale::Build signed_build(const TestSigner& signer, std::string_view version,
                                  std::string_view tag) {
  game::norvale::Build build;
  build.version = version;
  build.tag = tag;
  build.checksums =
      sums_line(platform::kNorvaleClientArchive, 'a') + sums_line("research-lock.json", 'b');
  build.signature = signer.signature_text(version, build.checksums);
  return build;
}

game::norvale::TrustKeys trust_keys(const TestSigner* official, const TestSigner* legacy) {
  game::norvale::TrustKeys keys;
  // A null signer leaves its list empty.
  if (official) keys.official.push_back(official->public_key());
  if (legacy) keys.legacy.push_back(legacy->public_key());
  return keys;
}

}  // namespace vantor::test
