#pragma once

// Decides the rules of version documents for the machine the launcher runs on, and picks the
// libraries a release needs here: class-path jars, files to download, native archives.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/minecraft/version_records.h"

namespace vantor::game::minecraft {

// The platform as the game's documents spell it: on Linux "linux", the machine's architecture,
// the first dotted version of the kernel release as the operating-system version, and "natives-linux" as the classifier
// of its native libraries.
struct RunningPlatform {
  std::string os;
  std::string arch;
  std::string os_version;
  std::string natives_classifier;
  friend bool operator==(const RunningPlatform&, const RunningPlatform&) = default;
};

// Detected on first use, then the same record for the life of the process.
const RunningPlatform& running_platform();
// The second name an architecture is matched under ("amd64" for "x86_64").
std::string_view architecture_alias(std::string_view arch);

// True means allowed. No list allows; an empty list does not.
Result<bool> evaluate_rules(const std::optional<std::vector<Rule>>& rules);
Result<bool> evaluate_rules(const std::optional<std::vector<Rule>>& rules,
                            const RunningPlatform& platform);
// Whether the pattern matches anywhere in the subject; compiled on every call.
Result<bool> rule_pattern_matches(std::string_view pattern, std::string_view subject);
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b);
// Plain texts and the allowed conditional values, in order.
Result<std::vector<std::string>> filter_arguments(const std::vector<Argument>& arguments);
Result<std::vector<std::string>> filter_arguments(const std::vector<Argument>& arguments,
                                                  const RunningPlatform& platform);
// Every "${arch}" becomes "64".
std::string expand_arch_placeholder(std::string_view text);

// One library file that must be present in the shared libraries directory.
struct LibraryDownload {
  std::string url;
  std::string sha1;
  std::string path;
  uint64_t size = 0;
  std::filesystem::path destination;
  friend bool operator==(const LibraryDownload&, const LibraryDownload&) = default;
};

// One native-library archive to unpack, with the entry-name prefixes to leave out.
struct NativeArchive {
  std::filesystem::path archive;
  std::vector<std::string> exclude;
  friend bool operator==(const NativeArchive&, const NativeArchive&) = default;
};

struct PlatformLibraries {
  std::vector<std::filesystem::path> classpath;
  std::vector<LibraryDownload> downloads;
  std::vector<NativeArchive> natives;
};

Result<PlatformLibraries> select_platform_libraries(const Version& version,
                                                    const std::filesystem::path& data_dir);
Result<PlatformLibraries> select_platform_libraries(const Version& version,
                                                    const std::filesystem::path& data_dir,
                                                    const RunningPlatform& platform);

}  // namespace vantor::game::minecraft
