#pragma once

// The signature a catalog project puts on its shader artifacts: minisign in its prehashed
// form, an Ed25519 signature over the BLAKE2b-512 digest of the file, under the project's
// public key as the catalog states it. The key and signature texts are read by our own parser
// so that every refusal has its own message.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::game::norvale_catalog {

inline constexpr size_t kMinisignKeyIdBytes = 8;
inline constexpr size_t kMinisignKeyBytes = 2 + kMinisignKeyIdBytes + 32;
inline constexpr size_t kMinisignSignatureBytes = 2 + kMinisignKeyIdBytes + 64;
inline constexpr size_t kBlake2bDigestBytes = 64;
inline constexpr size_t kSignatureReadChunk = 65536;
inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

inline constexpr std::string_view kSignatureKeyMismatch =
    "The registry shader signature and project key do not match";
inline constexpr std::string_view kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignLegacy =
    "Legacy minisign signatures are not accepted; the file must be signed prehashed";
inline constexpr std::string_view kMinisignFailed = "The signature verification failed";
inline constexpr std::string_view kVerifyShaderSignature = "Verify Norvale shader signature";

// A public key line: algorithm, key id and Ed25519 key.
struct MinisignKey {
  std::string key_id;
  std::string public_key;
};

// A signature document: the signature over the digest, and the global signature over that
// signature followed by the trusted comment.
struct MinisignSignature {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

Result<MinisignKey> parse_minisign_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The BLAKE2b-512 digest of the file, read in chunks to its end.
Result<std::string> file_blake2b512(const std::filesystem::path& path);

// Both absent: nothing to check. One of them absent: refused. Otherwise the file must carry a
// valid prehashed signature under the key.
Status verify_registry_shader_signature(const std::optional<std::string>& key,
                                        const std::optional<std::string>& signature,
                                        const std::filesystem::path& file);

}  // namespace vantor::game::norvale_catalog
