/*
 * Checks a release entry, locates its version document and reads that document into a Version that
 * later steps can use. The release's id and digest drive both halves: the id names the folder and
 * must reappear inside the document, and the digest must match the file. Date formatting stands
 * apart and shares no state with the rest.
 */
#include "game/minecraft/version_manifest.h"

#include <optional>

#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/store/paths.h"
#include "records/json.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

constexpr uint64_t kLastSecondOf9999 = 253402300799;

// Plain ASCII ranges, independent of the locale. Dots allow a qualified name, while '/', '-' and
// spaces are refused.
bool is_main_class_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '.' || c == '_';
}

}  // namespace

Status validate_release_entry(const Release& release) {
  VANTOR_TRY_VOID(paths::check_path_component(release.id));
  if (!is_supported_release(release.id)) {
    return fail("Only official Minecraft releases 1.20 and newer are supported");
  }
  return check_sha1_text(release.sha1);
}

Result<fs::path> version_document_path(const fs::path& data_dir, std::string_view id) {
  VANTOR_TRY(fs::path dir, paths::version_dir(data_dir, id));
  return paths::join_relative_path(dir, "version.json");
}

Result<Version> load_version_document(const fs::path& path, std::string_view id,
                                      std::string_view sha1) {
  // The digest is verified before parsing, so a damaged file is reported as such and not as bad
  // JSON.
  VANTOR_TRY_VOID(verify_sha1_file(path, sha1));
  VANTOR_TRY(Version version, read_json_file<Version>(path));
  // A document without a "type" key passes the second test, because the field defaults to
  // "release".
  if (version.id != id || version.type != "release") {
    return fail("Minecraft version metadata does not match requested release");
  }
  const uint32_t major = version.java_version.major_version;
  if (major < kMinJavaMajor || major > kMaxJavaMajor) {
    return fail("Unsupported Java major version in Minecraft metadata");
  }
  if (version.main_class.empty()) return fail("Invalid main class");
  for (char c : version.main_class) {
    if (!is_main_class_char(c)) return fail("Invalid main class");
  }
  VANTOR_TRY_VOID(check_sha1_text(version.downloads.client.sha1));
  VANTOR_TRY_VOID(check_sha1_text(version.asset_index.sha1));
  return version;
}

std::string format_unix_date(uint64_t seconds) {
  if (seconds == 0 || seconds > kLastSecondOf9999) return {};
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  const int64_t z = static_cast<int64_t>(seconds / 86400) + 719468;
  // Years are counted from March within 400-year eras of 146097 days. For 1700000000 seconds, z is
  // 739143, era 5, doe 8658, yoe 23, doy 258 and mp 8, which gives 2023-11-14.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace vantor::game::minecraft
