/*
 * Decides by pure checks which Modrinth identifiers, file names, addresses, files and versions are
 * acceptable. Text checks form the base: is_installable_file combines the file name, address and
 * digest checks, and primary_installable_file applies it to each file of a version. Separately,
 * version_fits_instance asks loader_name_for_kind which loader text to look for and compares it
 * with the version's lists. Nothing here does I/O or keeps state, so the calls may come in any
 * order.
 */
#include "game/modrinth/rules.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/url.h"

namespace vantor::game::modrinth {

namespace {

constexpr std::string_view kInvalidIdentifier = "Invalid Modrinth identifier";
// The dot is in this set, which is why "." and ".." need a test of their own. The slash and the
// percent sign are not.
constexpr std::string_view kSlugPunctuation = "!\"$'()+,-._@`";
constexpr std::array<std::string_view, 4> kExcludedFileTypes = {"dev-jar", "signature",
                                                                 "sources-jar", "javadoc-jar"};
// Catches such builds by name when the answer gives no file_type.
constexpr std::array<std::string_view, 4> kExcludedEndings = {"-sources.jar", "-source.jar",
                                                              "-javadoc.jar", "-dev.jar"};

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes one UTF-8 scalar at `i`; an invalid sequence reads as one byte of itself.
// Not the shared next_char: no invalid byte may pass as U+FFFD here (a stray 0x80-0x9F byte
// is refused as a control, an overlong "/" as a separator), and the probe's rule command
// hands raw argument bytes to is_safe_file_name.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the sequence length; 0 marks a byte that cannot start
  // one.
  size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return c;
  }
  // The mask keeps the payload bits of the first byte. For C3 A9 the length is 2, the mask is 0x1F
  // and cp starts at 3; the next byte adds 0x29, giving 0xE9.
  char32_t cp = length == 1 ? c : c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) {
      // Steps over the first byte only, so the byte that broke the sequence is examined by itself
      // on the next call.
      ++i;
      return c;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += length;
  return cp;
}

// Ignores case. "com1" is reserved, while "COM0" and "COM10" are not.
bool is_reserved_device_name(std::string_view stem) {
  const std::string upper = ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

template <class List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Status check_modrinth_identifier(std::string_view text, bool allow_slug_punctuation) {
  if (text.empty() || text.size() > kMaxIdentifierBytes || text == "." || text == "..")
    return fail(std::string(kInvalidIdentifier));
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c)) continue;
    if (allow_slug_punctuation && kSlugPunctuation.find(ch) != kSlugPunctuation.npos) continue;
    return fail(std::string(kInvalidIdentifier));
  }
  return {};
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes) return false;
  if (name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = next_code_point(name, i);
    if (is_control(cp)) return false;
    // The range test must come before the cast: U+012F cut to one char would be 0x2F and pass for
    // a slash.
    if (cp < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) !=
                         std::string_view::npos)
      return false;
  }
  // The stem ends at the first dot, so "nul.tar.jar" is refused for "nul". A name without a dot is
  // tested whole.
  return !is_reserved_device_name(name.substr(0, name.find('.')));
}

bool is_modrinth_cdn_url(std::string_view text) {
  auto url = download::parse_url(text);
  if (!url) return false;
  return url->scheme() == "https" && url->has_host() && url->host() == kModrinthCdnHost &&
         !url->has_credentials() && !url->port() && !url->fragment();
}

bool supports_client_side(const Project& project) {
  if (project.client_side == "unsupported") return false;
  // all_of is true for an empty list, so without this line a project that lists no environment
  // would count as server-only.
  if (project.environment.empty()) return true;
  return !std::all_of(project.environment.begin(), project.environment.end(),
                      [](const std::string& e) {
                        return e == "server_only" || e == "dedicated_server_only";
                      });
}

bool is_installable_file(const VersionFile& file) {
  const std::string& name = file.filename;
  // The endings are compared with case, so "Mod.JAR" is refused.
  if (!is_safe_file_name(name) || name.size() < 4 ||
      !(name.ends_with(".jar") || name.ends_with(".zip")))
    return false;
  if (file.file_type && contains(kExcludedFileTypes, *file.file_type)) return false;
  for (auto ending : kExcludedEndings)
    if (name.ends_with(ending)) return false;
  if (!is_modrinth_cdn_url(file.url)) return false;
  if (file.size == 0) return false;
  if (file.hashes.empty()) return false;
  auto sha512 = file.hashes.find("sha512");
  // A sha512 entry decides alone; sha1 is consulted only when there is none.
  if (sha512 != file.hashes.end()) return is_sha512_hex(sha512->second);
  auto sha1 = file.hashes.find("sha1");
  return sha1 != file.hashes.end() && is_sha1_hex(sha1->second);
}

// The result points into version.files, so it is valid only while that list lives unchanged. A
// primary file that fails the rules is passed over; null means that no file passes.
const VersionFile* primary_installable_file(const Version& version) {
  for (const auto& file : version.files)
    if (file.primary && is_installable_file(file)) return &file;
  for (const auto& file : version.files)
    if (is_installable_file(file)) return &file;
  return nullptr;
}

std::optional<std::string_view> loader_name_for_kind(const CompatibilityTarget& target,
                                                     ContentKind kind) {
  using launcher_state::Loader;
  switch (kind) {
    case ContentKind::Mod:
      switch (target.loader) {
        case Loader::Fabric:
          return "fabric";
        case Loader::Forge:
          return "forge";
        case Loader::NeoForge:
          return "neoforge";
        case Loader::Vanilla:
          return std::nullopt;
      }
      return std::nullopt;
    case ContentKind::ResourcePack:
      return "minecraft";
    case ContentKind::Shader:
      // Returns the literal and not the target's own text, so the view stays valid after the
      // target is gone.
      for (std::string_view known : {"iris", "optifine", "canvas"})
        if (target.shader_loader == known) return known;
      return std::nullopt;
  }
  return std::nullopt;
}

bool version_fits_instance(const Version& version, const CompatibilityTarget& target,
                           ContentKind kind) {
  // An empty game version fits nothing, even if the list holds an empty entry.
  if (target.game_version.empty() || !contains(version.game_versions, target.game_version))
    return false;
  // A mod on a Vanilla target has no loader name and therefore never fits.
  auto loader = loader_name_for_kind(target, kind);
  if (!loader || !contains(version.loaders, *loader)) return false;
  return version.environment != "server_only" && version.environment != "dedicated_server_only";
}

bool is_sha512_hex(std::string_view text) { return is_hex_text(text, 128); }
bool is_sha1_hex(std::string_view text) { return is_hex_text(text, 40); }

}  // namespace vantor::game::modrinth
