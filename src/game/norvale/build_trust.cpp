/*
 * Decides whether a build's checksum text was signed by one of the known keys, and looks up a
 * file's SHA-256 in text that passed. Control runs from verify_norvale_release, which first finds
 * the key list that verifies the build, to find_signed_file_digest, which verifies again with that
 * list and searches the entries. Both lean on check_signed_sums, where the signature is tried
 * before the checksum text is parsed. The shared state is the pair of key lists, filled once on
 * first use.
 */
#include "game/norvale/build_trust.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/ascii.h"
#include "core/base64.h"
#include "core/ed25519.h"
#include "core/text.h"
#include "game/norvale/release_keys.h"
#include "launcher_state/store/paths.h"
#include "records/json_text.h"

namespace vantor::game::norvale {

namespace {

constexpr std::string_view kNightlyPrefix = "nightly-";
constexpr std::string_view kNightlyChannel = "nightly";
constexpr size_t kDateChars = 10;
constexpr size_t kMinCommitChars = 7;
constexpr size_t kMaxCommitChars = 40;
constexpr size_t kSumsDigestChars = 64;

// Calls `each` with every line of `text`: split at line feeds, one carriage return before a
// line feed dropped. A text that ends in a line feed has no empty last line.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  // Empty text makes no call at all. For "a\r\nb\r" the calls get "a" and then "b\r", since the
  // last line has no line feed to pair its carriage return with.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Empty text passes, so callers hand in pieces of a fixed length.
bool is_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The identity is part of the signed bytes, so a signature made for one version does not carry
// over to the same checksum text under another. The signer must build exactly these bytes, down to
// the single line feed.
std::string signed_message(std::string_view identity, std::string_view checksums) {
  std::string message(kSignedMessagePrefix);
  message.append(identity);
  message += '\n';
  message.append(checksums);
  return message;
}

TrustKeys parse_built_in_keys() {
  TrustKeys keys;
  auto official = parse_release_key_list(as_text(official_release_keys()));
  if (!official) {
    // The list came from the maker's configuration: the launcher cannot run without it.
    std::fputs("internal error: reviewed official Norvale release key\n", stderr);
    std::abort();
  }
  keys.official = std::move(*official);
  // A legacy list that does not parse is left empty and the process goes on, unlike the official
  // one above.
  if (auto legacy = parse_release_key_list(as_text(legacy_release_keys()))) {
    keys.legacy = std::move(*legacy);
  }
  return keys;
}

}  // namespace

const TrustKeys& built_in_trust_keys() {
  static std::once_flag once;
  static TrustKeys keys;
  // Threads that arrive together wait for one parse. Nothing here writes to the lists afterwards,
  // so the returned reference can be read from any thread.
  std::call_once(once, [] { keys = parse_built_in_keys(); });
  return keys;
}

bool is_nightly_tag(std::string_view text) {
  if (!text.starts_with(kNightlyPrefix)) return false;
  text.remove_prefix(kNightlyPrefix.size());
  // The extra character is the dash after the date; this check keeps the indexes below inside the
  // text. For nightly-0000-99-99-abcdef1 the rest is 0000-99-99-abcdef1, with dashes at 4, 7 and
  // 10 and a seven-digit commit from 11.
  if (text.size() < kDateChars + 1) return false;
  const std::string_view date = text.substr(0, kDateChars);
  if (!is_digits(date.substr(0, 4)) || date[4] != '-' || !is_digits(date.substr(5, 2)) ||
      date[7] != '-' || !is_digits(date.substr(8, 2)))
    return false;
  if (text[kDateChars] != '-') return false;
  const std::string_view commit = text.substr(kDateChars + 1);
  return commit.size() >= kMinCommitChars && commit.size() <= kMaxCommitChars &&
         is_lower_hex_text(commit, commit.size());
}

bool is_nightly_channel(std::string_view tag) {
  // Much looser than is_nightly_tag: nightly-x passes here and fails there.
  return tag == kNightlyChannel || tag.starts_with(kNightlyPrefix);
}

Result<ReleaseKeyList> parse_release_key_list(std::string_view text) {
  ReleaseKeyList keys;
  std::optional<ErrorChain> error;
  for_each_line(text, [&](std::string_view line) {
    // for_each_line cannot be stopped early, so after the first error the remaining lines are
    // passed over and that error is the one reported.
    if (error) return;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.starts_with('#')) return;
    auto key = base64_decode_strict(trimmed);
    if (!key) {
      error = ErrorChain(fmt::format("{}: not base64 ({})", trimmed, key.error().full_text()));
    } else if (key->size() != kEd25519KeyBytes) {
      error = ErrorChain(fmt::format("{}: not a 32-byte Ed25519 public key", trimmed));
    } else {
      keys.push_back(std::move(*key));
    }
  });
  // One bad line refuses the whole list; a text of blank and comment lines alone gives an empty
  // list and no error.
  if (error) return fail(std::move(*error));
  return keys;
}

const ReleaseKeyList& release_key_list(bool legacy, const TrustKeys& keys) {
  return legacy ? keys.legacy : keys.official;
}

Result<std::vector<SumsEntry>> parse_signed_sums(std::string_view text) {
  std::vector<SumsEntry> entries;
  std::optional<ErrorChain> error;
  for_each_line(text, [&](std::string_view line) {
    if (error || trim_white_space(line).empty()) return;
    std::string_view name;
    // The first space must sit right after the 64 digits, so a digest of another length is refused
    // before its digits are looked at.
    const bool shaped = line.find(' ') == kSumsDigestChars &&
                        is_hex_text(line.substr(0, kSumsDigestChars), kSumsDigestChars);
    if (shaped) {
      // Index 64 is the space, so the name starts at 65. One more space or star is dropped there,
      // the marks sha256sum writes for text and binary mode; further spaces stay part of the name.
      name = line.substr(kSumsDigestChars + 1);
      if (name.starts_with('*') || name.starts_with(' ')) name.remove_prefix(1);
    }
    if (!shaped || name.empty()) {
      error = ErrorChain(
          fmt::format("{}: {} is not `<sha256>  <file>`", kSumsFileName, quoted_text(line)));
      return;
    }
    entries.push_back(SumsEntry{std::string(name), ascii_lower(line.substr(0, kSumsDigestChars))});
  });
  if (error) return fail(std::move(*error));
  return entries;
}

Result<std::vector<SumsEntry>> check_signed_sums(std::string_view identity,
                                                 std::string_view checksums,
                                                 std::string_view signature,
                                                 const ReleaseKeyList& keys) {
  // An empty list gets its own message, because the loop below could only report a signature
  // mismatch.
  if (keys.empty()) return fail(std::string(kNoReleaseKey));
  const std::string message = signed_message(identity, checksums);
  bool verified = false;
  // One match is enough: each line that decodes as base64 is tried with the keys in turn until a
  // pair verifies.
  for_each_line(signature, [&](std::string_view line) {
    if (verified) return;
    auto candidate = base64_decode_strict(trim_white_space(line));
    if (!candidate) return;  // a comment or label line
    for (const ReleaseKey& key : keys) {
      if (verify_ed25519(key, *candidate, message)) {
        verified = true;
        return;
      }
    }
  });
  if (!verified)
    return fail(fmt::format(
        "{}'s signature doesn't match Norvale's release key, so it was not installed. The "
        "download may have been tampered with: please report it on Discord or GitHub.",
        identity));
  // Both steps come after the signature check, so their errors are about text that a listed key
  // did sign.
  if (!records::is_valid_utf8(checksums)) return fail(fmt::format("{} is not text", kSumsFileName));
  return parse_signed_sums(checksums);
}

Result<std::string> find_signed_file_digest(std::string_view identity, std::string_view file_name,
                                            std::optional<std::string_view> checksums,
                                            std::optional<std::string_view> signature,
                                            const ReleaseKeyList& keys) {
  // A missing text is refused here; an empty one goes on and has to pass the signature check.
  if (!checksums || !signature)
    return fail(fmt::format(
        "{} is not signed, and Norvale installs only signed releases: pick a newer version.",
        identity));
  VANTOR_TRY(std::vector<SumsEntry> entries,
             check_signed_sums(identity, *checksums, *signature, keys));
  // If a name is listed twice, the first entry wins. The digest can be moved out because the
  // entries are local.
  for (SumsEntry& entry : entries)
    if (entry.file == file_name) return std::move(entry.sha256);
  return fail(fmt::format("{} is not in {}'s signed checksums, so it was not installed.", file_name,
                          identity));
}

Result<std::string> verify_stable_release_file(std::string_view tag, std::string_view file_name,
                                               std::optional<std::string_view> checksums,
                                               std::optional<std::string_view> signature,
                                               const ReleaseKeyList& keys) {
  // The loose channel test refuses a tag such as nightly-x too, before any signature is looked at.
  if (is_nightly_channel(tag))
    return fail(fmt::format(
        "{} is a Nightly build: only a launcher with Nightly turned on installs it.", tag));
  return find_signed_file_digest(tag, file_name, checksums, signature, keys);
}

Result<bool> verify_norvale_build_signature(const Build& build, const TrustKeys& keys) {
  // Only the verdict on each name counts; the joined paths are dropped.
  VANTOR_TRY_VOID(launcher_state::join_safe_path(build.version));
  VANTOR_TRY_VOID(launcher_state::join_safe_path(build.tag));
  if (!is_nightly_tag(build.version)) return fail(std::string(kUnsupportedIdentity));
  if (!is_nightly_channel(build.tag)) return fail(std::string(kUnsupportedChannel));
  // The limits stand before any parsing or signature work, so that work is bounded by them.
  if (build.checksums.size() > kMaxChecksumsBytes || build.signature.size() > kMaxSignatureBytes)
    return fail(std::string(kOversizedSignatureMetadata));
  // Parsing ahead of the signature check tells a malformed or empty checksum text apart from a key
  // mismatch. The entries serve only the emptiness test.
  VANTOR_TRY(const std::vector<SumsEntry> entries, parse_signed_sums(build.checksums));
  if (entries.empty()) return fail(std::string(kReleaseHasNoFiles));
  // Without any key there is nothing to mismatch: say so rather than suggest tampering.
  if (keys.official.empty() && keys.legacy.empty()) return fail(std::string(kNoReleaseKey));
  // The official list goes first, so a build that both lists verify does not count as legacy. A
  // failure here is dropped, whatever its reason, and the legacy list gets its turn.
  if (check_signed_sums(build.version, build.checksums, build.signature, keys.official))
    return false;
  if (check_signed_sums(build.version, build.checksums, build.signature, keys.legacy)) return true;
  return fail(std::string(kNoKeyMatches));
}

Result<std::string> verify_norvale_release(const Build& build, std::string_view file_name,
                                           const TrustKeys& keys) {
  // The flag picks the list that has just verified the build, so the second check inside
  // find_signed_file_digest uses keys known to match.
  VANTOR_TRY(const bool legacy, verify_norvale_build_signature(build, keys));
  return find_signed_file_digest(build.version, file_name, build.checksums, build.signature,
                                 release_key_list(legacy, keys));
}

}  // namespace vantor::game::norvale
