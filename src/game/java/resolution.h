#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/java/adoptium.h"
#include "game/transfers.h"

namespace vantor::game::java {

namespace detail {

// What runtime resolution needs from its caller besides the request itself: a place to say
// what it is doing, and the download and installation of a fresh runtime.
struct ResolutionHooks {
  std::function<void(std::string label)> stage;
  std::function<Result<std::filesystem::path>()> install;
};

// The resolution with its two outside effects given as hooks (see ensure_java_runtime).
Result<std::filesystem::path> ensure_java_runtime(
    const CancelFlag& cancel, const std::filesystem::path& base_dir, uint32_t required_major,
    const std::optional<std::filesystem::path>& override_path, bool allow_download,
    bool require_jdk, const ResolutionHooks& hooks);

}  // namespace detail

// The launch executable (canonical) of a Java runtime whose probed major is `required_major`
// (a JDK when `require_jdk`): the override when one is given, else an installed runtime, else,
// when `allow_download`, a fresh Temurin runtime. Blocks on the caller's worker thread.
Result<std::filesystem::path> ensure_java_runtime(
    const download::DownloadClient& client, const std::filesystem::path& base_dir,
    uint32_t required_major, const std::optional<std::filesystem::path>& override_path,
    const ProgressSink& progress, bool allow_download, bool require_jdk,
    const AdoptiumApi& api = {});

// The fixed-flag forms of the callers.
inline Result<std::filesystem::path> ensure_java_jdk(
    const download::DownloadClient& client, const std::filesystem::path& base_dir,
    uint32_t required_major, const std::optional<std::filesystem::path>& override_path,
    const ProgressSink& progress, bool allow_download) {
  return ensure_java_runtime(client, base_dir, required_major, override_path, progress,
                             allow_download, true);
}
inline Result<std::filesystem::path> ensure_java_jre(
    const download::DownloadClient& client, const std::filesystem::path& base_dir,
    uint32_t required_major, const std::optional<std::filesystem::path>& override_path,
    const ProgressSink& progress, bool allow_download) {
  return ensure_java_runtime(client, base_dir, required_major, override_path, progress,
                             allow_download, false);
}
inline Result<std::filesystem::path> ensure_java_downloadable(
    const download::DownloadClient& client, const std::filesystem::path& base_dir,
    uint32_t required_major, const std::optional<std::filesystem::path>& override_path,
    const ProgressSink& progress) {
  return ensure_java_runtime(client, base_dir, required_major, override_path, progress, true,
                             false);
}

}  // namespace vantor::game::java
