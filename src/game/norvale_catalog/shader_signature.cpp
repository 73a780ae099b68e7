/*
 * Checks a shader file against a minisign public key and signature document given as text. Both
 * texts are cut into fixed-size binary fields, then the algorithm and key id are compared, and
 * only after that is the file hashed with BLAKE2b-512 and the digest verified with Ed25519.
 * Failures in parsing, hashing and verification carry the same error context; the refusal for one
 * absent text does not.
 */
#include "game/norvale_catalog/shader_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base64.h"
#include "core/ed25519.h"
#include "core/text.h"
#include "platform/file_inspection.h"

namespace vantor::game::norvale_catalog {

namespace {

// The signature's algorithm word: prehashed (the digest is signed) or legacy (the file).
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kLegacy = "Ed";

ErrorChain verifier_error(std::string_view message) {
  return ErrorChain(std::string(message)).context(std::string(kVerifyShaderSignature));
}

// Surrounding white space is dropped, and a decoded length other than `bytes` is refused with the
// same error as bad base64, so callers can index and cut the result at fixed offsets without
// checking its size.
Result<std::string> decode(std::string_view text, size_t bytes) {
  auto decoded = base64_decode_strict(trim_white_space(text));
  if (!decoded || decoded->size() != bytes) return fail(std::string(kMinisignInvalidEncoding));
  return std::move(*decoded);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  VANTOR_TRY(const std::string bytes, decode(text, kMinisignKeyBytes));
  // A key may carry either algorithm word, `Ed` or `ED`; the prehashed form is demanded of the
  // signature alone.
  if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    return fail(std::string(kMinisignUnexpectedAlgorithm));
  // The 42 bytes split into 2 for the algorithm, 8 for the key id and the last 32 for the key.
  return MinisignKey{bytes.substr(2, kMinisignKeyIdBytes), bytes.substr(2 + kMinisignKeyIdBytes)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  // Blank lines after the document are no part of it.
  std::vector<std::string_view> lines = split_lines(text);
  while (!lines.empty() && trim_white_space(lines.back()).empty()) lines.pop_back();
  // Four lines are required in order: untrusted comment, signature, trusted comment, global
  // signature. The first comment is not kept, as neither signature covers it.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix))
    return fail(std::string(kMinisignInvalidEncoding));
  VANTOR_TRY(const std::string bytes, decode(lines[1], kMinisignSignatureBytes));
  MinisignSignature signature;
  signature.algorithm = bytes.substr(0, 2);
  signature.key_id = bytes.substr(2, kMinisignKeyIdBytes);
  signature.signature = bytes.substr(2 + kMinisignKeyIdBytes);
  // Kept exactly as it stands after the prefix, since the global signature covers these bytes;
  // trimming them could make a valid document fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  VANTOR_TRY(signature.global_signature, decode(lines[3], kEd25519SignatureBytes));
  return signature;
}

Result<std::string> file_blake2b512(const std::filesystem::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::open_for_reading(path));
  if (!fd) return fail_os(ENOENT);
  // Asked of the open descriptor, so the file inspected is the one hashed.
  VANTOR_TRY(const bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1)
    return fail("BLAKE2b-512 is not available");
  std::vector<char> buffer(kSignatureReadChunk);
  for (;;) {
    VANTOR_TRY(const size_t read, platform::read_fd_some(fd->get(), buffer));
    if (read == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), read) != 1)
      return fail("BLAKE2b-512 digest failed");
  }
  std::string digest(kBlake2bDigestBytes, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) !=
          1 ||
      length != kBlake2bDigestBytes)
    return fail("BLAKE2b-512 digest failed");
  return digest;
}

Status verify_registry_shader_signature(const std::optional<std::string>& key,
                                        const std::optional<std::string>& signature,
                                        const std::filesystem::path& file) {
  if (!key && !signature) return {};
  if (!key || !signature) return fail(std::string(kSignatureKeyMismatch));
  VANTOR_TRY(const MinisignKey public_key,
             add_error_context(parse_minisign_key(*key), kVerifyShaderSignature));
  VANTOR_TRY(const MinisignSignature parsed,
             add_error_context(parse_minisign_signature(*signature), kVerifyShaderSignature));
  if (parsed.algorithm == kLegacy) return fail(verifier_error(kMinisignLegacy));
  if (parsed.algorithm != kPrehashed) return fail(verifier_error(kMinisignUnexpectedAlgorithm));
  if (parsed.key_id != public_key.key_id) return fail(verifier_error(kMinisignOtherKey));
  VANTOR_TRY(const std::string digest,
             add_error_context(file_blake2b512(file), kVerifyShaderSignature));
  // The first check binds the file's digest to the key. The second binds the trusted comment to
  // that signature: its message is the 64 signature bytes followed directly by the comment.
  if (!verify_ed25519(public_key.public_key, parsed.signature, digest) ||
      !verify_ed25519(public_key.public_key, parsed.global_signature,
                      parsed.signature + parsed.trusted_comment))
    return fail(verifier_error(kMinisignFailed));
  return {};
}

}  // namespace vantor::game::norvale_catalog
