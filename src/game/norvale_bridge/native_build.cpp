/*
 * Decides whether a prepared native client still belongs to an instance's selected build. The
 * evidence comes from two places: the record in the instance directory, and the account the
 * compiled build keeps in its own directory. read_native_build_record joins them, first matching
 * the record against the build and fingerprint, then using the record's version as a directory
 * name, and last comparing the revisions both sides state. The digest test and the check of a
 * freshly compiled revision are separate functions that this path does not call.
 */
#include "game/norvale_bridge/native_build.h"

#include <openssl/sha.h>

#include <system_error>

#include "core/ascii.h"
#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/file_metadata.h"
#include "platform/files.h"

namespace vantor::game::norvale_bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNativePrefix = "native-";
// The lengths add up as 7 for "native-", 7 for the short revision, 1 for the dash and 12 for the
// last part, which makes 27. The second dash is therefore at index 14, and all these constants
// must change together.
constexpr size_t kNativeNameChars = 27;
constexpr size_t kShortRevisionChars = 7;
constexpr size_t kRevisionChars = 40;
constexpr size_t kNameSplit = 14;

bool is_revision(std::string_view text) { return is_lower_hex_text(text, kRevisionChars); }

}  // namespace

// Gives 64 characters, high half of each byte first, so 0x3a becomes "3a". The lower case matters
// because the result is compared with recorded text exactly.
std::string lower_hex(const std::array<unsigned char, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Searches from the end, so earlier dashes stay out of the result: "1.2-pre-1a2b3c4" gives
// "1a2b3c4".
std::string_view selected_revision(const norvale::Build& build) {
  const std::string_view version = build.version;
  const size_t dash = version.rfind('-');
  return dash == std::string_view::npos ? version : version.substr(dash + 1);
}

bool lists_mod(const std::vector<norvale::CompiledMod>& mods, std::string_view id) {
  for (const auto& mod : mods)
    if (mod.id == id) return true;
  return false;
}

fs::path native_build_dir(const fs::path& data_dir, std::string_view name) {
  return data_dir / "norvale" / "versions" / std::string(name);
}

std::array<unsigned char, 32> sha256_of_bytes(std::string bytes) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::optional<std::string> native_build_short_revision(std::string_view name) {
  // The length is tested first, which keeps the fixed index and the substrings below within the
  // text. In "native-1a2b3c4-0123456789ab" the result is "1a2b3c4".
  if (name.size() != kNativeNameChars || !name.starts_with(kNativePrefix) ||
      name[kNameSplit] != '-')
    return std::nullopt;
  const std::string_view revision = name.substr(kNativePrefix.size(), kShortRevisionChars);
  if (!is_hex_text(revision, kShortRevisionChars) || !is_hex_text(name.substr(kNameSplit + 1), 12))
    return std::nullopt;
  return std::string(revision);
}

bool native_build_record_matches(const norvale::NativeBuild& record, const norvale::Build& build,
                                 std::string_view lumwing_fingerprint) {
  if (record.lumwing != lumwing_fingerprint) return false;
  if (record.base != build.version) return false;
  // A full revision is 40 lower-case digits, while the name may use either case. Since the
  // comparison below is exact, a name with upper-case digits in its short revision does not match.
  if (!is_revision(record.norvale)) return false;
  const auto short_revision = native_build_short_revision(record.version);
  return short_revision && *short_revision == record.norvale.substr(0, kShortRevisionChars);
}

bool native_client_digest_matches(const norvale::NativeBuild& record, const fs::path& client) {
  // The kind is examined before reading, so a directory or a link is turned down without opening
  // it. Failures to read also give false, not an error.
  auto own = platform::query_metadata_nofollow(client);
  if (!own || own->kind != platform::PathKind::RegularFile) return false;
  // No cap: the client is the program itself, read once per preparation.
  auto bytes = platform::read_file_capped(client, UINT64_MAX - 1);
  if (!bytes || bytes->too_large) return false;
  return lower_hex(sha256_of_bytes(std::move(bytes->bytes))) == record.sha256;
}

Result<norvale::CompiledBuild> check_lumwing_compatibility(const fs::path& native_build_dir,
                                                           std::string_view expected_base) {
  const fs::path path = native_build_dir / std::string(kCompiledBuildName);
  VANTOR_TRY(const platform::PathMetadata own, platform::query_metadata_nofollow(path));
  // A missing file has already returned its own error above; this message is for something other
  // than a plain file under that name, or one beyond the size limit.
  if (own.kind == platform::PathKind::Directory || own.kind == platform::PathKind::SymbolicLink)
    return fail(std::string(kInvalidBuildReceipt));
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(path, kMaxCompiledBuildBytes));
  if (read.too_large) return fail(std::string(kInvalidBuildReceipt));
  VANTOR_TRY(norvale::CompiledBuild compiled,
             records::read_json_document<norvale::CompiledBuild>(read.bytes));
  if (compiled.base != expected_base) return fail(std::string(kOtherBase));
  // Being listed as included is not enough: a build that names the mod in both lists is refused as
  // well.
  if (!lists_mod(compiled.mods, kLumwingModId) || lists_mod(compiled.left_out, kLumwingModId))
    return fail(std::string(kLumwingLeftOut));
  if (!is_revision(compiled.norvale)) return fail(std::string(kInvalidCompiledRevision));
  return compiled;
}

Status check_compiled_revision(const norvale::CompiledBuild& compiled, const norvale::Build& build,
                               const NativeModRevisions& revisions) {
  // The selected revision may be shortened, so a prefix is enough: a build ending in "-1a2b3c4"
  // accepts any compiled revision that starts with 1a2b3c4.
  if (std::string_view(compiled.norvale).starts_with(selected_revision(build))) return {};
  for (const auto& [id, revision] : revisions) {
    // Otherwise the revision must be exactly the one a native mod was made for, and that mod must
    // really be in the build. A mod that was left out cannot justify a different revision.
    if (revision == compiled.norvale && lists_mod(compiled.mods, id) &&
        !lists_mod(compiled.left_out, id))
      return {};
  }
  return fail(std::string(kRevisionMismatch));
}

bool read_native_build_record(const fs::path& data_dir, uint64_t instance_id,
                              const norvale::Build& build, std::string_view lumwing_fingerprint) {
  auto record = norvale::read_norvale_json<norvale::NativeBuild>(
      launcher_state::instance_dir(data_dir, instance_id) / std::string(kNativeBuildRecordName));
  if (!record || !native_build_record_matches(*record, build, lumwing_fingerprint)) return false;
  // The name passed the grammar above, so it is one safe path component.
  const fs::path dir = native_build_dir(data_dir, record->version);
  auto compiled = check_lumwing_compatibility(dir, build.version);
  // Both sides must state the same full revision; the directory name alone only proves its first 7
  // digits.
  if (!compiled || compiled->norvale != record->norvale) return false;
  // The overload with an error code does not throw, so a failed lookup also reads as not ready.
  // Only the client's presence is tested here, its contents are not hashed.
  std::error_code ec;
  return fs::is_regular_file(dir / std::string(platform::kNorvaleClientProgram), ec);
}

}  // namespace vantor::game::norvale_bridge
