#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/process_command.h"

namespace vantor::game {

// The six free-text launch settings of the preferences, each possibly empty. The preferences
// record hands a copy of these fields to the functions below.
struct LaunchSettings {
  std::string jvm_args{};     // extra Java options
  std::string game_args{};    // extra game arguments
  std::string wrapper{};      // command the game is started through; its first word is the program
  std::string pre_launch{};   // hook run before the game starts
  std::string post_exit{};    // hook run after the game has exited
  std::string environment{};  // one KEY=VALUE entry per line
};

// Ordered by the bytes of the name; a later line with the same name wins.
using EnvironmentEntries = std::map<std::string, std::string>;

// Options the launcher sets itself; the user may not set them again.
inline constexpr std::string_view kManagedJvmArguments[] = {
    "-jar", "-cp", "-classpath", "--class-path", "-version", "--version"};
inline constexpr std::string_view kManagedGameArguments[] = {
    "--resources",    "--game-dir",      "--home",       "--player-dir", "--name",
    "--session-file", "--session-stdin", "--launch-api", "--username",   "--uuid",
    "--accessToken",  "--gameDir",       "--assetsDir",  "--assetIndex", "--version"};
// The memory settings own the Java heap size.
inline constexpr std::string_view kHeapArgumentPrefixes[] = {"-Xms", "-Xmx"};

inline constexpr auto kHookDeadline = std::chrono::seconds(60);
inline constexpr auto kHookPollInterval = std::chrono::milliseconds(40);

// Splits a command-line text into words, like a POSIX shell without expansions: Unicode
// whitespace separates words, single quotes keep everything, double quotes keep everything
// but backslash escapes, and a backslash escapes whitespace, quotes and itself.
Result<std::vector<std::string>> split_arguments(std::string_view text);

Result<EnvironmentEntries> parse_environment_entries(std::string_view text);

// The first error in field order: jvm_args, game_args, wrapper, pre_launch, post_exit,
// environment.
Status validate_launch_settings(const LaunchSettings& settings);

// Puts the command behind the user's wrapper and adds the user's environment. Streams of the
// given command are not carried over when a wrapper is used.
Result<ProcessCommand> wrap_game_command(ProcessCommand command, const LaunchSettings& settings);

// What a hook needs to know of its instance.
struct HookInstance {
  uint64_t id = 0;
  std::string name{};
  // The companion game client rather than the game through Java: INST_JAVA is taken out.
  bool companion_runtime = false;
};

// Runs a pre-launch or post-exit command without a shell in the instance's game directory,
// its output going to log_fd (which stays the caller's). Returns once the hook has ended;
// past the deadline or on cancellation its whole process group is killed first.
Status run_custom_command(std::string_view command_text, const LaunchSettings& settings,
                          const HookInstance& instance, const std::filesystem::path& data_dir,
                          const std::filesystem::path& runtime_path, int log_fd,
                          const CancelFlag& cancel,
                          std::chrono::milliseconds deadline = kHookDeadline);

// File times count 100-nanosecond intervals since 1601-01-01 UTC.
inline constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
inline constexpr uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;
uint64_t file_time_now();

// "Just now", "{} min ago", "{} h ago", "{} days ago"; "—" for no time or a future one.
std::string format_relative_time(std::optional<uint64_t> file_time);
std::string format_relative_time(std::optional<uint64_t> file_time, uint64_t now);

}  // namespace vantor::game
