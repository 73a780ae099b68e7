#pragma once

// The one place that decides whether a companion build is trusted: the release key lists
// built into the launcher, the grammar of a Nightly build identity, the checksum and
// signature texts of a release, and the checks every other companion module calls. Pure
// computation on texts in memory; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/norvale/build.h"

namespace vantor::game::norvale {

inline constexpr size_t kMaxChecksumsBytes = 65535;
inline constexpr size_t kMaxSignatureBytes = 4095;
inline constexpr std::string_view kSumsFileName = "SHA256SUMS";
inline constexpr std::string_view kSignedMessagePrefix = "norvale release ";

inline constexpr std::string_view kNoReleaseKey =
    "This build has no release key built in, so it can't check downloads: none are installed.";
inline constexpr std::string_view kUnsupportedIdentity = "Unsupported Norvale build identity";
inline constexpr std::string_view kUnsupportedChannel = "Unsupported Norvale release channel";
inline constexpr std::string_view kOversizedSignatureMetadata =
    "Oversized Norvale signature metadata";
inline constexpr std::string_view kReleaseHasNoFiles = "Norvale release has no files";
inline constexpr std::string_view kNoKeyMatches =
    "Norvale build signature does not match its official or legacy release key";

// One Ed25519 public key: its 32 raw bytes.
using ReleaseKey = std::string;
using ReleaseKeyList = std::vector<ReleaseKey>;

// The two key lists a check trusts. The launcher uses the lists compiled into it; tests and
// the probe hand in their own.
struct TrustKeys {
  ReleaseKeyList official;
  ReleaseKeyList legacy;
};

// The lists compiled in from the files the build was configured with (both empty when none
// were given, and then every companion build is refused). Parsed once; an official list that
// does not parse is a defect of the build and ends the process.
const TrustKeys& built_in_trust_keys();

struct SumsEntry {
  std::string file;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const SumsEntry&, const SumsEntry&) = default;
};

// nightly-YYYY-MM-DD-<7 to 40 lower-case hex digits>, by bytes; dates are not range-checked.
bool is_nightly_tag(std::string_view text);
// `nightly`, or any text that begins with `nightly-`.
bool is_nightly_channel(std::string_view tag);

// Lines of standard base64 keys; blank and `#` lines skipped.
Result<ReleaseKeyList> parse_release_key_list(std::string_view text);
// The legacy list when `legacy`, else the official one.
const ReleaseKeyList& release_key_list(bool legacy, const TrustKeys& keys = built_in_trust_keys());

Result<std::vector<SumsEntry>> parse_signed_sums(std::string_view text);
// Verifies the signature text over the identity and the checksum bytes, then parses them.
Result<std::vector<SumsEntry>> check_signed_sums(std::string_view identity,
                                                 std::string_view checksums,
                                                 std::string_view signature,
                                                 const ReleaseKeyList& keys);
// The SHA-256 that the signed checksum text gives for `file_name`.
Result<std::string> find_signed_file_digest(std::string_view identity, std::string_view file_name,
                                            std::optional<std::string_view> checksums,
                                            std::optional<std::string_view> signature,
                                            const ReleaseKeyList& keys);
// The same for a file of the companion's launcher tool, whose releases are never Nightly.
Result<std::string> verify_stable_release_file(std::string_view tag, std::string_view file_name,
                                               std::optional<std::string_view> checksums,
                                               std::optional<std::string_view> signature,
                                               const ReleaseKeyList& keys);

// `legacy`: true when only the legacy list verified the build.
Result<bool> verify_norvale_build_signature(const Build& build,
                                            const TrustKeys& keys = built_in_trust_keys());
// The digest the build's signed checksum text names for one of its release files.
Result<std::string> verify_norvale_release(const Build& build, std::string_view file_name,
                                           const TrustKeys& keys = built_in_trust_keys());

}  // namespace vantor::game::norvale
