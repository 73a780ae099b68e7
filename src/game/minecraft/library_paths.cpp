/*
 * Turns Maven coordinates into paths relative to the library directory and applies the checks that
 * a loader's files and URLs must pass. parse_maven_name works on text alone, while
 * ensure_inside_library_dir and hash_generated_library read the file system.
 * verify_runtime_artifacts ties the checks together for a whole profile and stops at the first
 * failure. The functions keep no state between calls and report failure through Result or Status.
 */
#include "game/minecraft/library_paths.h"

#include <system_error>
#include <utility>
#include <vector>

#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/minecraft/game_paths.h"
#include "launcher_state/store/paths.h"
#include "platform/file_metadata.h"
#include "platform/file_reader.h"
#include "records/json.h"
#include "records/json_text.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

namespace {

constexpr std::string_view kDefaultExtension = "jar";
constexpr size_t kMinMavenParts = 3;
constexpr size_t kMaxMavenParts = 4;

bool is_maven_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

// An empty part, "." and ".." need their own tests: a dot is an allowed character, and the loop
// never runs on empty text.
Status check_maven_part(std::string_view part) {
  bool ok = !part.empty() && part != "." && part != "..";
  for (char c : part) ok = ok && is_maven_char(c);
  if (!ok) return fail("Unsafe Maven component: " + quoted_text(part));
  return {};
}

// Keeps empty pieces, so "a::b" gives "a", "" and "b", and empty text gives one empty piece. The
// views point into `text`, which must outlive the result.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Result<MavenName> parse_maven_name(std::string_view name) {
  std::string_view coordinate = name;
  std::string_view extension = kDefaultExtension;
  // The first '@' splits, so "g:a:1@zip" gives the coordinate "g:a:1" and the extension "zip". A
  // trailing '@' gives an empty extension, which goes to the check below instead of falling back
  // to the default.
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    coordinate = name.substr(0, at);
    extension = name.substr(at + 1);
  }
  VANTOR_TRY_VOID(paths::validate_path_component(extension));

  const std::vector<std::string_view> parts = split(coordinate, ':');
  if (parts.size() < kMinMavenParts || parts.size() > kMaxMavenParts) {
    return fail("Unsupported Maven coordinate: " + quoted_text(name));
  }
  for (std::string_view part : parts) VANTOR_TRY_VOID(check_maven_part(part));
  const std::string_view group = parts[0];
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];
  // Empty here can only mean a three-part name, because the loop above has already refused an
  // empty fourth part.
  const std::string_view classifier = parts.size() == kMaxMavenParts ? parts[3] : "";

  std::string relative;
  // Dots in the group become directories: "org.example:lib:1.2:api" ends as
  // "org/example/lib/1.2/lib-1.2-api.jar". Each segment is checked by itself because a group such
  // as "a..b" passes the character test as a whole.
  for (std::string_view segment : split(group, '.')) {
    VANTOR_TRY_VOID(paths::validate_path_component(segment));
    relative.append(segment).append("/");
  }
  relative += fmt::format("{0}/{1}/{0}-{1}", artifact, version);
  if (!classifier.empty()) relative.append("-").append(classifier);
  relative.append(".").append(extension);
  return MavenName{std::move(relative), fmt::format("{}:{}:{}", group, artifact, classifier)};
}

Result<download::Url> validate_loader_library_url(std::string_view text) {
  VANTOR_TRY(download::Url url,
             add_error_context(download::parse_url(text), "Invalid loader library URL"));
  if (url.scheme() != "https" || !url.has_host() || url.host().empty() || !url.username().empty() ||
      !url.password().empty() || url.fragment().has_value()) {
    return fail("Loader libraries require HTTPS URLs without credentials or fragments");
  }
  return url;
}

Result<fs::path> canonical_library_dir(const fs::path& data_dir) {
  return add_error_context(canonical_path(paths::libraries_dir(data_dir)),
                           "Missing library directory");
}

Status ensure_inside_library_dir(const fs::path& data_dir, const fs::path& file) {
  VANTOR_TRY(const fs::path library_dir, canonical_library_dir(data_dir));
  VANTOR_TRY(const fs::path resolved, canonical_path(file));
  // Comparing whole components keeps a sibling such as "libraries-old" from counting as inside
  // "libraries".
  if (!starts_with_components(resolved, library_dir)) {
    return fail("Library resolves outside the shared library directory");
  }
  return {};
}

Result<std::string> hash_generated_library(const fs::path& file) {
  auto reader = platform::FileReader::open(file);
  if (!reader) {
    return fail(std::move(reader.error())
                    .context(format_context("Missing generated loader library {}", file)));
  }
  auto digest = download::RunningDigest::start(download::DigestKind::Sha1);
  std::string buffer(download::kHashChunkBytes, '\0');
  while (true) {
    VANTOR_TRY(const size_t n, reader->read(std::span(buffer.data(), buffer.size())));
    if (n == 0) break;
    // Only the first n bytes are hashed; a short read leaves bytes of an earlier chunk behind them
    // in the buffer.
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  return download::finish_digest_hex(digest);
}

Status verify_runtime_artifacts(const fs::path& data_dir, const OverlayProfile& profile) {
  for (const Artifact& entry : profile.runtime_artifacts) {
    VANTOR_TRY(const fs::path target, paths::library_path(data_dir, entry.path));
    // Containment is settled before the size and hash checks, so no content is hashed through a
    // path that leads elsewhere.
    VANTOR_TRY_VOID(ensure_inside_library_dir(data_dir, target));
    VANTOR_TRY_VOID(check_installed_file(target, entry.size));
    VANTOR_TRY_VOID(verify_sha1_file(target, entry.sha1));
    if (!entry.url.empty()) VANTOR_TRY_VOID(validate_loader_library_url(entry.url));
  }
  return {};
}

}  // namespace vantor::game::minecraft
