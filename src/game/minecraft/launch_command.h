#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error_chain.h"
#include "game/launch_settings.h"
#include "game/process_command.h"

namespace vantor::game::minecraft {

// Stands on the command line wherever the game expects its session; the bootstrap class puts
// the real one in from standard input, so no token is ever visible in the process list.
inline constexpr std::string_view kSessionPlaceholder = "__VANTOR_LUMWING_SESSION__";
inline constexpr std::string_view kBootstrapMainClass = "org.lumwingteam.launcher.LumwingBootstrap";
inline constexpr std::string_view kLauncherName = "Vantor";
inline constexpr std::string_view kLauncherVersion = "0.1.0";
// Java's search-path separator on this platform; an entry holding it cannot be joined.
inline constexpr char kClasspathSeparator = ':';
inline constexpr uint32_t kMinMemoryGib = 1;
inline constexpr uint32_t kMaxMemoryGib = 256;
inline constexpr std::string_view kIgnoreListPrefix = "-DignoreList=";

// The authentication agent files of a Java launch.
struct AuthAgentFiles {
  std::filesystem::path agent_jar{};      // authlib-injector
  std::filesystem::path bootstrap_jar{};  // holds the bootstrap main class
  std::string prefetched_metadata{};      // base64 of the account service's root document
};

// The two texts of the game session that the command line carries. The session's token is
// deliberately not among them.
struct SessionIdentity {
  std::string player_uuid{};
  std::string api_root{};  // given to the agent after "="
};

struct LoggingArgument {
  std::string argument{};               // with the `path` placeholder for the file
  std::filesystem::path config_file{};  // the logging configuration under assets/log_configs
};

// An installed game as the command line needs it, resolved from its version document: the
// argument lists have had their rules applied for the running platform but keep their
// placeholders.
struct LaunchInstallation {
  std::string version_id{};
  std::string version_type = "release";
  std::string main_class{};
  std::string asset_index_id{};
  std::filesystem::path data_dir{};
  std::filesystem::path game_dir{};
  std::filesystem::path natives_dir{};
  // Libraries in order, then the client jar.
  std::vector<std::filesystem::path> classpath{};
  // Produced by a loader overlay over the base release.
  bool overlay = false;
  // The base release's client jar; an overlay's ignore list must name it.
  std::filesystem::path client_jar{};
  std::vector<std::string> jvm_arguments{};
  std::vector<std::string> game_arguments{};
  std::optional<LoggingArgument> logging{};
};

// What the command line reads of the preferences.
struct LaunchPreferences {
  LaunchSettings settings{};
  uint32_t min_memory_mb = 512;
  bool custom_resolution = false;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool fullscreen = false;
};

using PlaceholderMap = std::unordered_map<std::string, std::string>;

// Replaces every "${name}" by its value from the map; values are not expanded again.
Result<std::string> expand_argument_placeholders(std::string_view text, const PlaceholderMap& map);

// The Java command that starts the game through the bootstrap class, behind the user's
// wrapper if one is set. Streams are left for the caller.
Result<ProcessCommand> build_launch_command(const LaunchInstallation& installation,
                                            const std::filesystem::path& java_executable,
                                            uint32_t memory_gib, std::string_view player_name,
                                            const LaunchPreferences& preferences,
                                            const SessionIdentity& session,
                                            const AuthAgentFiles& agent_files);

}  // namespace vantor::game::minecraft
