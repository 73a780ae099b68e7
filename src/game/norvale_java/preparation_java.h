#pragma once

// game/norvale_java/: the JDK the companion's resource preparer runs on.

// The JDK the companion's resource preparer runs on: one already on the machine when there is
// one, else the game maker's own runtime for the pinned game version, fetched file by file and
// verified, else a Temurin JDK.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/java/adoptium.h"
#include "game/transfers.h"
#include "records/json_value.h"

namespace vantor::game::norvale_java {

// The game maker's runtime index, on its launcher-metadata host.
inline constexpr std::string_view kJavaRuntimeIndexUrl =
    "https://launchermeta.mojang.com/v1/products/java-runtime/"
    "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
// The hosts a runtime's manifest and files may come from.
inline constexpr std::string_view kTrustedJavaHosts[] = {
    "launcher.mojang.com", "launchermeta.mojang.com", "piston-meta.mojang.com",
    "piston-data.mojang.com"};
// This platform's key in the index and the suffix of its runtime directories.
inline constexpr std::string_view kJavaRuntimePlatform = "linux";
inline constexpr std::string_view kJavaRuntimeDirPrefix = "mojang-";

inline constexpr uint64_t kMaxJavaManifestBytes = 8'388'608;
inline constexpr size_t kMaxJavaManifestEntries = 20'000;
inline constexpr uint64_t kMaxJavaRuntimeBytes = 2'147'483'648;

inline constexpr std::string_view kJavaStagingPrefix = ".tmp";
inline constexpr std::string_view kJavaStagedRuntime = "runtime";
inline constexpr std::string_view kJavaStagedPrevious = "previous";
inline constexpr std::string_view kDownloadingPreparationJava = "Downloading preparation Java";

inline constexpr std::string_view kMissingJavaUrl = "Missing Java download URL";
inline constexpr std::string_view kUntrustedJavaUrl = "Untrusted Mojang Java download URL";
inline constexpr std::string_view kJavaManifestMismatch = "Mojang Java manifest checksum mismatch";
inline constexpr std::string_view kMissingJavaChecksum = "Missing Java checksum";
inline constexpr std::string_view kInvalidJavaChecksum = "Invalid Java checksum";
inline constexpr std::string_view kMissingJavaFiles = "Missing Java files";
inline constexpr std::string_view kInvalidJavaFileCount = "Invalid Java file count";
inline constexpr std::string_view kUnsupportedJavaEntry = "Unsupported Java manifest entry";
inline constexpr std::string_view kMissingJavaFileSize = "Missing Java file size";
inline constexpr std::string_view kJavaSizeOverflow = "Java size overflow";
inline constexpr std::string_view kJavaRuntimeTooLarge = "Java runtime exceeds size limit";
inline constexpr std::string_view kMissingJavaLinkTarget = "Missing Java link target";
inline constexpr std::string_view kNoWorkingDownloadedJdk =
    "Downloaded Minecraft Java has no working JDK of the required version";

// runtimes/mojang-<component>-linux in the game-data directory; the component must be one
// safe path component.
Result<std::filesystem::path> norvale_java_runtime_dir(const std::filesystem::path& base_dir,
                                                       std::string_view component);

// The executable of a JDK of `required_major`: the override alone when one is given; else one
// found on the machine; else the game maker's runtime installed earlier; else, when downloads
// are allowed, the game maker's runtime for `component`, with Temurin as the fallback.
Result<std::filesystem::path> ensure_norvale_preparation_java(
    const download::DownloadClient& client, const std::filesystem::path& base_dir,
    uint32_t required_major, std::string_view component,
    const std::optional<std::filesystem::path>& override_path, const ProgressSink& progress,
    bool allow_download, const java::AdoptiumApi& adoptium = {});

// Downloads the game maker's runtime of `component` and publishes it as `runtime_dir`; gives
// the executable inside it.
Result<std::filesystem::path> fetch_java_runtime(const download::DownloadClient& client,
                                                 const std::filesystem::path& base_dir,
                                                 uint32_t required_major,
                                                 std::string_view component,
                                                 const std::filesystem::path& runtime_dir,
                                                 const ProgressSink& progress);

// The address text of an HTTPS URL on one of the trusted hosts.
Result<std::string> verify_mojang_java_url(const records::JsonValue& value);
// Forty hexadecimal digits, either case, unchanged.
Result<std::string> parse_java_file_checksum(const records::JsonValue& value);

// The first candidate that is a JDK of `required_major`, each probed afresh; none otherwise.
std::optional<std::filesystem::path> try_java_runtime_candidates(
    const std::vector<std::filesystem::path>& candidates, const download::DownloadClient& client,
    const std::filesystem::path& base_dir, uint32_t required_major, const ProgressSink& progress);

}  // namespace vantor::game::norvale_java
