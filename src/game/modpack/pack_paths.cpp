/*
 * Decides whether a path or Modrinth address named by outside data may be used, refusing with a
 * message instead of repairing it. validate_archive_relative_path judges the form of one path, and
 * check_pack_target_path runs it first before adding its own refusals.
 * check_file_directory_conflicts then compares paths with each other. Fixed names are matched
 * after ASCII lower-casing, while paths are compared with one another after full Unicode
 * lower-casing. No state is kept between calls.
 */
#include "game/modpack/pack_paths.h"

#include <unicode/ustring.h>

#include <array>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/url.h"
#include "game/instance_archive/content_cache_path.h"
#include "game/modpack/pack_trust.h"
#include "game/reserved_names.h"
#include "records/json_text.h"

namespace vantor::game::modpack {

// Goes from UTF-8 to UTF-16, lowers there and converts back with ICU; a failed step falls back to
// ascii_lower, so the caller gets a usable key either way. The first buffer suffices because a
// UTF-8 byte yields at most one UTF-16 unit.
std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  // Lower-casing can lengthen text: U+0130 becomes two units, an i and a combining dot.
  std::vector<UChar> lower(static_cast<size_t>(units) * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t lower_units = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                           wide.data(), units, "", &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units.
  std::string out(static_cast<size_t>(lower_units) * 3 + 4, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, lower.data(), lower_units,
              &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  out.resize(static_cast<size_t>(bytes));
  return out;
}

namespace {

// Windows reserves these names whatever the case or extension, so only the part before the first
// dot counts: "aux .txt" gives "AUX ", then "AUX", and matches.
bool is_device_name(std::string_view component) {
  std::string stem = ascii_upper(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kPlain)
    if (stem == name) return true;
  for (std::string_view prefix : {std::string_view("COM"), std::string_view("LPT")}) {
    if (!stem.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(stem).substr(3);
    // Exactly one digit from 1 to 9 may follow, so COM1 is a device name while COM0 and COM10 are
    // not.
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // Superscript one, two and three in UTF-8.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

Status validate_archive_relative_path(std::string_view path) {
  auto whole = [&] { return fail("Unsafe modpack path: " + quoted_text(path)); };
  if (path.empty() || path.size() > kMaxRelativePathBytes) return whole();
  if (!records::is_valid_utf8(path)) return fail(std::string(kNonUtf8PackPath));
  if (path.find('\\') != path.npos || path.find(':') != path.npos) return whole();
  if (path.front() == '/' || path.back() == '/') return whole();
  if (has_control_char(path)) return whole();
  size_t start = 0;
  // The bound is inclusive so that the last component is handled too: for "mods/a.jar" (10 bytes)
  // start runs 0, 5, 11 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == path.npos) end = path.size();
    const std::string_view c = path.substr(start, end - start);
    auto part = [&] { return fail("Unsafe modpack path component: " + quoted_text(c)); };
    if (c.empty() || c.size() > kMaxPathComponentBytes || c == "." || c == "..") return part();
    if (c.find_first_of("\"*<>?|") != c.npos) return part();
    // Windows drops trailing spaces and dots, so "a.jar." would land on the same file as "a.jar".
    if (c.back() == ' ' || c.back() == '.') return part();
    if (is_device_name(c)) return part();
    start = end + 1;
  }
  return {};
}

Status check_pack_target_path(std::string_view path) {
  VANTOR_TRY_VOID(validate_archive_relative_path(path));
  const std::string lower = ascii_lower(path);
  if (instance_archive::is_content_cache_path(lower))
    return fail("Modpack cannot supply a content cache");
  auto refuse = [&] {
    return fail("Modpack cannot supply launcher/runtime executables or receipts: " +
                quoted_text(path));
  };
  const size_t dot = lower.rfind('.');
  // Only the text after the last dot counts, so "x.tar.SH" is refused as "sh"; a path without a
  // dot is compared whole.
  const std::string_view ext =
      dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
  for (std::string_view bad : {"sh", "so", "exe", "com", "bat", "cmd", "ps1", "dll", "dylib"})
    if (ext == bad) return refuse();
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find('/', start);
    if (end == std::string::npos) end = lower.size();
    const std::string_view c = std::string_view(lower).substr(start, end - start);
    // Whole components are compared at every depth: "config/natives/a" is refused,
    // "mods/mynatives" is not.
    for (std::string_view bad : {"natives", "runtimes", "libraries"})
      if (c == bad) return refuse();
    start = end + 1;
  }
  if (has_reserved_launcher_component(lower)) return refuse();
  // These names are compared with the whole path, so this test covers only the top level of the
  // instance.
  for (std::string_view bad :
       {kPackReceiptFileName, std::string_view("launcher_profiles.json"), kContentIndexFileName})
    if (lower == bad) return refuse();
  if (is_game_tree_folder(lower))
    return fail("A modpack path is both a file and a directory: " + quoted_text(path));
  return {};
}

bool is_game_tree_folder(std::string_view lower_path) {
  for (std::string_view folder : kGameTreeFolders)
    if (lower_path == folder) return true;
  return false;
}

// Lower-cased paths go into a second set, which comes out smaller when two of them fold together,
// as "mods/A.jar" and "mods/a.jar" do.
Status check_file_directory_conflicts(const std::set<std::string>& paths) {
  std::set<std::string> lower;
  for (const auto& p : paths) lower.insert(unicode_lower(p));
  if (lower.size() < paths.size()) return fail("Case-colliding modpack paths");
  for (const auto& p : lower) {
    // Looks up each parent in turn: "config/a/b" tests "config" and "config/a".
    for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      if (lower.count(p.substr(0, slash)))
        return fail("A modpack path is both a file and a directory: " + quoted_text(p));
    }
  }
  return {};
}

Status validate_modrinth_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxModrinthIdBytes) return fail("Invalid Modrinth identifier");
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return fail("Invalid Modrinth identifier");
  }
  return {};
}

// Stricter than is_modrinth_cdn_data_url: the path must have exactly five segments, and both
// identifiers must pass validate_modrinth_id. With data/AAA/versions/BBB/x.jar the result is AAA
// and BBB.
std::optional<std::pair<std::string, std::string>> parse_modrinth_cdn_url(std::string_view text) {
  auto url = download::parse_url(text);
  if (!url || url->scheme() != "https" || !url->has_host() || url->host() != kModrinthCdnHost)
    return std::nullopt;
  if (url->has_credentials() || url->port() || url->query() || url->fragment()) return std::nullopt;
  if (url->has_opaque_path()) return std::nullopt;
  const auto& seg = url->path_segments();
  if (seg.size() != 5 || seg[0] != "data" || seg[2] != "versions" || seg[4].empty())
    return std::nullopt;
  if (!validate_modrinth_id(seg[1]) || !validate_modrinth_id(seg[3])) return std::nullopt;
  return std::pair{seg[1], seg[3]};
}

}  // namespace vantor::game::modpack
