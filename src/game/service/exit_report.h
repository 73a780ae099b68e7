#pragma once

// How a game session ended, in one sentence for the player, with the graphics start-up
// failures the game's log shows told apart from a plain bad exit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "platform/process.h"

namespace vantor::game::service {

inline constexpr std::string_view kExitedNormally = "Minecraft exited normally";
inline constexpr std::string_view kExitedWith = "Minecraft exited with {}. Open Console for details.";
inline constexpr std::string_view kGameStopped = "Game stopped";
inline constexpr std::string_view kNoGraphicsBackend =
    "Minecraft could not initialize graphics: no supported graphics backend could start.";
inline constexpr std::string_view kEglDisplayFailed =
    "Minecraft could not initialize graphics: the OpenGL/EGL display failed (EGL_BAD_DISPLAY), "
    "and no graphics backend could start.";
inline constexpr std::string_view kVoxyBlocksVulkan =
    "Minecraft could not initialize graphics: OpenGL failed with EGL_BAD_DISPLAY; Voxy blocks the "
    "Vulkan fallback.";
inline constexpr std::string_view kBackendFailureSignature =
    "Window$WindowInitFailed: No supported graphics backend was found.";
inline constexpr std::string_view kDisplayFailureSignature = "EGL_BAD_DISPLAY";
inline constexpr std::string_view kVulkanRefusalSignature = "Voxy does not presently support vulkan";

inline constexpr uint64_t kExitTailBytes = 65536;
inline constexpr auto kExitWatchInterval = std::chrono::milliseconds(150);
// How long a stopped game's group gets between TERM and KILL.
inline constexpr auto kStopGrace = std::chrono::milliseconds(2000);

// The last `max_bytes` of a file as text, invalid UTF-8 replaced; none when unreadable.
std::optional<std::string> read_log_tail(const std::filesystem::path& path, uint64_t max_bytes);

std::optional<std::string> diagnose_graphics_failure(std::string_view text);

// Waits until the game ends or the flag is set (then its whole group is ended), calling
// `log_grew` whenever the log's size changed; a log that cannot be watched only ends those
// calls. Success: kExitedNormally; errors of the game
// itself carry ErrorKind::GameFailure.
Result<std::string> report_game_exit(platform::Child& game, const std::filesystem::path& log_path,
                                     const SharedCancelFlag& cancel,
                                     const std::function<void()>& log_grew);

}  // namespace vantor::game::service
