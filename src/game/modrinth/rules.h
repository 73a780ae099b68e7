#pragma once

// Pure rules on text and records that come from Modrinth: which identifiers may go into a
// request, which file names may be written into an instance, which addresses are Modrinth's
// own file service, and which versions and files may be installed.

#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/modrinth/records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::modrinth {

// Every install rule trusts files from this host only.
inline constexpr std::string_view kModrinthCdnHost = "cdn.modrinth.com";
inline constexpr size_t kMaxIdentifierBytes = 128;
inline constexpr size_t kMaxFileNameBytes = 240;

// What a version must fit.
struct CompatibilityTarget {
  std::string game_version;
  std::string shader_loader;  // "iris", "optifine" or "canvas" match; anything else nothing
  launcher_state::Loader loader = launcher_state::Loader::Vanilla;
};

// 1 to 128 ASCII letters and digits, not "." or ".."; with `allow_slug_punctuation` also
// !"$'()+,-._@` . Fails with "Invalid Modrinth identifier".
Status check_modrinth_identifier(std::string_view text, bool allow_slug_punctuation);

// A name that may be written as one file on any desktop system: 1 to 240 bytes, no control
// or reserved characters, no trailing space or dot, no device name.
bool is_safe_file_name(std::string_view name);

// An https address on the Modrinth CDN host, without credentials, port or fragment.
bool is_modrinth_cdn_url(std::string_view text);

bool supports_client_side(const Project& project);

// A .jar or .zip with a safe name on the CDN, not a source/javadoc/dev build, of a size above
// 0, with a usable digest. A present sha512 must be valid: the installers verify with it
// whenever one is published, so a malformed one beside a valid sha1 could never install.
bool is_installable_file(const VersionFile& file);

// The first installable primary file, else the first installable file.
const VersionFile* primary_installable_file(const Version& version);

// The name Modrinth lists in `loaders` for the kind on the target, or none.
std::optional<std::string_view> loader_name_for_kind(const CompatibilityTarget& target,
                                                     ContentKind kind);

bool version_fits_instance(const Version& version, const CompatibilityTarget& target,
                           ContentKind kind);

// 128 hexadecimal digits (either case).
bool is_sha512_hex(std::string_view text);
// 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

}  // namespace vantor::game::modrinth
