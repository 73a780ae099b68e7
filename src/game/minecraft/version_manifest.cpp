#include "game/minecraft/version_manifest.h"

#include <charconv>
#include <optional>

#include "game/download/request.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/paths.h"
#include "records/json.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

constexpr std::string_view kCacheTempPrefix = ".tmp";
constexpr uint64_t kLastSecondOf9999 = 253402300799;
constexpr uint32_t kFirstSupportedMinor = 20;

std::optional<uint32_t> release_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool is_main_class_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '.' || c == '_';
}

// Best effort: a failed write leaves the previous cache as it was and is not reported.
void write_cache(const fs::path& cache_path, const VersionList& list) {
  std::string text = records::write_json_pretty(list);
  text += '\n';
  (void)records::publish_json(cache_path, text, kCacheTempPrefix,
                              records::PublishOptions{.create_parent = true, .flush = true});
}

}  // namespace

Result<std::vector<Release>> load_version_manifest(const download::DownloadClient& client,
                                                   const fs::path& versions_dir,
                                                   const GameServices& services) {
  VANTOR_TRY(fs::path cache_path,
             paths::join_relative_path(versions_dir, kVersionManifestCacheName));
  VersionList list;
  auto downloaded = download::fetch_json<VersionList>(client, services.version_manifest_url);
  if (downloaded) {
    write_cache(cache_path, *downloaded);
    list = std::move(*downloaded);
  } else {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    auto cached = read_json_file<VersionList>(cache_path);
    if (!cached) {
      return fail(std::move(cached.error())
                      .context(fmt::format(
                          "Cannot load Minecraft releases (online: {}; no usable cached manifest)",
                          downloaded.error().full_text())));
    }
    list = std::move(*cached);
  }

  std::vector<Release> releases;
  for (VersionEntry& entry : list.versions) {
    if (entry.type != "release" || !is_supported_release(entry.id)) continue;
    Release release{std::move(entry.id), std::move(entry.url), std::move(entry.sha1)};
    VANTOR_TRY_VOID(validate_release_entry(release));
    releases.push_back(std::move(release));
  }
  if (releases.empty()) return fail("The Minecraft manifest contains no supported releases");
  return releases;
}

bool is_supported_release(std::string_view id) {
  std::vector<uint32_t> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = id.find('.', start);
    auto piece = release_piece(
        id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!piece) return false;
    pieces.push_back(*piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2) return false;
  if (pieces[0] == 0) return false;
  if (pieces[0] == 1) return pieces[1] >= kFirstSupportedMinor;
  return true;
}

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
  VANTOR_TRY_VOID(verify_sha1_file(path, sha1));
  VANTOR_TRY(Version version, read_json_file<Version>(path));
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
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace vantor::game::minecraft
