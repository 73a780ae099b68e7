#pragma once

// game/java/: Java runtimes: discovery, probing, resolution and Adoptium downloads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/java/adoptium_records.h"
#include "game/transfers.h"

namespace vantor::game::java {

// The real Adoptium API; tests and the probe reach a fake through the client's connect-to.
inline constexpr std::string_view kAdoptiumApiBase = "https://api.adoptium.net";

// Where Temurin builds are asked for.
struct AdoptiumApi {
  std::string base{kAdoptiumApiBase};
};

inline constexpr std::string_view kRuntimeStagingPrefix = ".temurin-install-";
inline constexpr std::string_view kStagedArchiveName = "archive";
inline constexpr std::string_view kStagedRuntimeName = "runtime";
inline constexpr std::string_view kStagedPreviousName = "previous";

// The assets request for one major and image type ("jre" or "jdk") on this platform.
std::string adoptium_assets_url(const AdoptiumApi& api, uint32_t major,
                                std::string_view image_type);

// Downloads the latest Temurin build of `required_major`, proves it by probing and makes it
// the managed runtime for the request, keeping the previous one until the switch is done.
// Returns the canonical path of the new runtime's launch executable.
Result<std::filesystem::path> install_adoptium_runtime(const download::DownloadClient& client,
                                                       const std::filesystem::path& base_dir,
                                                       uint32_t required_major,
                                                       const ProgressSink& progress,
                                                       bool require_jdk,
                                                       const AdoptiumApi& api = {});

}  // namespace vantor::game::java
