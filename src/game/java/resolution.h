#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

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

}  // namespace vantor::game::java
