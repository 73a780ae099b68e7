/*
 * Knows where the per-user installation lies and reads, writes and locks the files in it. Both
 * records go through one pair of templates, which cap the size on reading and publish through a
 * temporary on writing; the public functions add what a missing file means. Version comparison
 * decides whether a pending release is worth a trial, and the release identity check guards the
 * names used below the versions directory. The lock functions report a busy lock as a value, not
 * as an error.
 */
#include "launcher_update/version_records.h"

#include <cerrno>

#include "core/ascii.h"
#include "platform/file_locks.h"
#include "platform/known_folders.h"
#include "platform/system_info.h"
#include "records/json.h"

namespace vantor::launcher_update {

namespace {

constexpr std::string_view kInstallationParts[] = {"Morrowfen", "Vantor", "data",
                                                   "launcher-install"};
constexpr size_t kReleaseIdentityLength = 64;

// An empty identifier is not a number.
bool is_numeric(std::string_view identifier) {
  return !identifier.empty() &&
         identifier.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated pre-release identifiers, SemVer precedence.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // A version without a pre-release part ranks above one with it.
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Walks both lists one identifier at a time until a pair differs or a list ends. `beta.2`
  // against `beta.10`: `beta` ties, then `2` is shorter than `10`, so the first is lower.
  while (true) {
    const size_t a_end = a.find('.');
    const size_t b_end = b.find('.');
    const std::string_view x = a.substr(0, a_end);
    const std::string_view y = b.substr(0, b_end);
    const bool x_numeric = is_numeric(x);
    const bool y_numeric = is_numeric(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (x_numeric && y_numeric) {
      // No leading zeros: the longer number is the larger one.
      order = x.size() <=> y.size();
      // At equal length, text order is number order. Nothing is converted, so long numbers cannot
      // overflow.
      if (order == 0) order = x <=> y;
    } else if (x_numeric != y_numeric) {
      // A number ranks below a word: `1` comes before `alpha`.
      order = x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = x <=> y;
    }
    if (order != 0) return order;
    const bool a_more = a_end != std::string_view::npos;
    const bool b_more = b_end != std::string_view::npos;
    // All shared identifiers tied, so the list that goes on is higher: `beta` ranks below
    // `beta.1`. When both end here, they are equal.
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// A failure to read the file is returned before any context is added, and its OS code is what the
// callers test for a missing file. Only parse errors get the path.
template <class T>
Result<T> read_record(const std::filesystem::path& path) {
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(path, kVersionRecordLimit));
  // Refused outright, so a record cut off at the limit is never parsed.
  if (read.too_large) return fail("Launcher version record is too large");
  auto record = records::read_json_document<T>(read.bytes);
  if (!record)
    return fail(std::move(record.error()).context(format_context("Read {}", path.string())));
  return record;
}

template <class T>
Status write_record(const std::filesystem::path& path, const T& record) {
  // A bare name such as `installed.json` has no parent part and is refused instead of landing in
  // the working directory.
  if (!path.has_parent_path()) return fail("Missing launcher directory");
  // The directory is not created here, so writing a record cannot bring a removed installation
  // back.
  return platform::placed(records::publish_json(path, records::write_json_compact(record),
                                                kLauncherTempPrefix,
                                                {.create_parent = false, .flush = true}));
}

}  // namespace

std::string launcher_executable_name() {
  return "vantor" + std::string(platform::system_info().executable_suffix);
}

std::filesystem::path stub_executable_path(const std::filesystem::path& dir) {
  return dir / launcher_executable_name();
}

LauncherInstallation launcher_installation_at(const std::filesystem::path& dir) {
  return LauncherInstallation{dir, stub_executable_path(dir)};
}

Result<LauncherInstallation> locate_launcher_installation() {
  auto local = platform::local_data_dir();
  auto roaming = platform::roaming_data_dir();
  // Both folders must be known, although only the local one becomes part of the path. Success does
  // not mean that a launcher is installed there.
  if (!local || !roaming) return fail("Could not locate a per-user launcher installation directory");
  std::filesystem::path dir = *local;
  for (std::string_view part : kInstallationParts) dir /= part;
  return launcher_installation_at(dir);
}

bool is_release_identity(std::string_view text) {
  return is_lower_hex_text(text, kReleaseIdentityLength);
}

Result<std::filesystem::path> release_executable_path(const LauncherInstallation& installation,
                                                      std::string_view identity) {
  // The identity becomes a directory name. Only hex digits pass, so it cannot contain a separator
  // or `..` and always adds exactly one component.
  if (!is_release_identity(identity)) return fail("Invalid launcher release identity");
  return installation.dir / kVersionsDirName / identity / launcher_executable_name();
}

Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b) {
  VANTOR_TRY(SemanticVersion x, parse_semantic_version(a));
  VANTOR_TRY(SemanticVersion y, parse_semantic_version(b));
  if (auto order = x.major <=> y.major; order != 0) return order;
  if (auto order = x.minor <=> y.minor; order != 0) return order;
  if (auto order = x.patch <=> y.patch; order != 0) return order;
  // Reached only when all three numbers tie. `2.0.0-rc.1` against `2.0.0` compares `rc.1` with an
  // empty text and ranks lower.
  return compare_pre_release(x.pre_release, y.pre_release);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto order = compare_release_versions(candidate, current);
  // An equal version is not newer, and neither is one that cannot be compared, so the supervisor
  // discards such a pending release.
  return order && *order == std::strong_ordering::greater;
}

Result<std::optional<Release>> read_version_record(const std::filesystem::path& path) {
  auto record = read_record<Release>(path);
  // A missing file must stay apart from a broken one: the supervisor carries on normally after the
  // first, but treats the second as a recovery.
  if (!record && record.error().os_code() == ENOENT) return std::nullopt;
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<Release>(std::move(*record));
}

Result<Installed> read_installed_record(const std::filesystem::path& path) {
  auto record = read_record<Installed>(path);
  // Any other failure keeps its own error, so a damaged record is not reported as missing.
  if (!record && record.error().os_code() == ENOENT)
    return fail("The installed launcher is missing its version record");
  return record;
}

Status write_version_record(const std::filesystem::path& path, const Release& release) {
  return write_record(path, release);
}

Status write_installed_record(const std::filesystem::path& path, const Installed& installed) {
  return write_record(path, installed);
}

Result<LockAttempt> try_lock_file(const std::filesystem::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::try_lock_whole_file(path));
  // No descriptor without an error means that someone else holds the lock. Otherwise the
  // descriptor moves into the result, and the lock lasts as long as that value.
  if (!fd) return LockBusy{};
  return HeldLock{std::move(*fd)};
}

Result<HeldLock> acquire_running_lock(const std::filesystem::path& path) {
  VANTOR_TRY(LockAttempt attempt, try_lock_file(path));
  if (std::holds_alternative<LockBusy>(attempt))
    return fail("The installed launcher is already running");
  return std::move(std::get<HeldLock>(attempt));
}

}  // namespace vantor::launcher_update
