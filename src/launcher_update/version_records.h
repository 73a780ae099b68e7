#pragma once

// The per-user installation's layout, the records `installed.json` and `pending.json`, the
// order of release versions, and the two lock files `launcher.lock` and `running.lock`.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error_chain.h"
#include "launcher_update/feed_records.h"
#include "platform/files.h"

namespace vantor::launcher_update {

struct LauncherInstallation {
  std::filesystem::path dir;
  std::filesystem::path executable;  // the stub
};

inline constexpr std::string_view kInstalledRecordName = "installed.json";
inline constexpr std::string_view kPendingRecordName = "pending.json";
inline constexpr std::string_view kLauncherLockName = "launcher.lock";
inline constexpr std::string_view kRunningLockName = "running.lock";
inline constexpr std::string_view kVersionsDirName = "versions";
// Temporaries beside a record or a stored executable.
inline constexpr std::string_view kLauncherTempPrefix = ".tmp";
// A record longer than this is refused when read.
inline constexpr uint64_t kVersionRecordLimit = 16 * 1024;

struct Release {
  std::string version;  // a semantic version, checked when read
  Payload payload;
  friend bool operator==(const Release&, const Release&) = default;
};

struct Installed {
  Release active;
  std::optional<Release> previous;
  friend bool operator==(const Installed&, const Installed&) = default;
};

// The launcher's own file name: "vantor" with the platform's executable suffix.
std::string launcher_executable_name();

// <local data>/Morrowfen/Vantor/data/launcher-install, whatever the data directory setting
// says; nothing is created.
Result<LauncherInstallation> locate_launcher_installation();
LauncherInstallation launcher_installation_at(const std::filesystem::path& dir);
std::filesystem::path stub_executable_path(const std::filesystem::path& dir);

// 64 characters of 0-9 and a-f: the SHA-256 of a release's executable.
bool is_release_identity(std::string_view text);
Result<std::filesystem::path> release_executable_path(const LauncherInstallation& installation,
                                                      std::string_view identity);

// Semantic-version precedence; build metadata takes no part. Both must parse.
Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b);
// True only when `candidate` parses and ranks strictly above `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

// None when the file does not exist.
Result<std::optional<Release>> read_version_record(const std::filesystem::path& path);
// A missing file is "The installed launcher is missing its version record".
Result<Installed> read_installed_record(const std::filesystem::path& path);
// Compact JSON, flushed, renamed over the target; the directory must exist.
Status write_version_record(const std::filesystem::path& path, const Release& release);
Status write_installed_record(const std::filesystem::path& path, const Installed& installed);

// A lock held for as long as the value lives.
struct HeldLock {
  platform::UniqueFd file;
};
struct LockBusy {};
using LockAttempt = std::variant<HeldLock, LockBusy>;

// Exclusive, without waiting; the file is created when missing and never truncated or read.
Result<LockAttempt> try_lock_file(const std::filesystem::path& path);
// Busy is "The installed launcher is already running".
Result<HeldLock> acquire_running_lock(const std::filesystem::path& path);

}  // namespace vantor::launcher_update

template <>
struct vantor::records::JsonRecord<vantor::launcher_update::Release> {
  using T = vantor::launcher_update::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::tuple{
      required("version", &T::version),
      required("payload", &T::payload),
  };
};

template <>
struct vantor::records::JsonCodec<vantor::launcher_update::Release>
    : vantor::launcher_update::SemanticVersionRecordCodec<vantor::launcher_update::Release> {};

template <>
struct vantor::records::JsonRecord<vantor::launcher_update::Installed> {
  using T = vantor::launcher_update::Installed;
  static constexpr std::string_view name = "Installed";
  static constexpr auto fields = std::tuple{
      required("active", &T::active),
      optional("previous", &T::previous),
  };
};
