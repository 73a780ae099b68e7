/*
 * Turns an installed game, the user's preferences and a session into the Java command line.
 * build_launch_command first checks settings, memory and the Java file, then collects every
 * placeholder value in one map, and expands the installation's JVM, logging and game arguments
 * through it. The order of the list matters: Java options, the bootstrap class, the game's main
 * class, then the game's own arguments. Text that cannot be represented or resolved fails the
 * whole build, so no partial command is returned.
 */
#include "game/minecraft/launch_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/text.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

namespace {

// Conversion replaces malformed sequences, so text that comes back unchanged was well formed.
bool is_utf8(std::string_view text) { return lossy_utf8(text) == text; }

Result<std::string> path_to_utf8(const fs::path& path) {
  if (!is_utf8(path.native())) return fail("Minecraft requires UTF-8 paths");
  return path.native();
}

// The bootstrap jar comes first so that its main class is found before anything else.
Result<std::string> join_classpath(const fs::path& bootstrap_jar,
                                   const std::vector<fs::path>& entries) {
  std::string joined;
  bool first = true;
  auto append = [&](const fs::path& entry) -> Status {
    // Java has no way to escape the separator: an entry "/a:b/x.jar" would be read as the two
    // entries "/a" and "b/x.jar".
    if (entry.native().find(kClasspathSeparator) != std::string::npos) {
      return fail("Invalid Minecraft classpath");
    }
    if (!first) joined += kClasspathSeparator;
    first = false;
    joined += entry.native();
    return {};
  };
  VANTOR_TRY_VOID(append(bootstrap_jar));
  for (const fs::path& entry : entries) VANTOR_TRY_VOID(append(entry));
  // One check covers all entries, since the ASCII separator between them cannot complete a broken
  // sequence.
  if (!is_utf8(joined)) return fail("Classpath is not UTF-8");
  return joined;
}

// An overlay inherits the release's JVM arguments, whose ignore list must still name the
// release's client jar, or the loader would treat it as a mod.
Result<std::string> complete_ignore_list(std::string argument, const fs::path& client_jar) {
  const fs::path name = client_jar.filename();
  if (name.empty() || !is_utf8(name.native())) return fail("Invalid inherited client filename");
  // The caller must have tested for the prefix; substr relies on the argument being at least that
  // long. The view points into argument, so it must not be read once argument has been changed.
  const std::string_view list = std::string_view(argument).substr(kIgnoreListPrefix.size());
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string_view element = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Whole elements are compared, so "my-1.20.jar" in the list does not count as "1.20.jar". A
    // name already present leaves the argument as it was.
    if (element == name.native()) return argument;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // With client jar "1.20.jar", a list "a.jar,b.jar" becomes "a.jar,b.jar,1.20.jar", while an
  // empty list gets the name without a leading comma.
  if (!list.empty()) argument += ',';
  argument += name.native();
  return argument;
}

}  // namespace

// Copies literal text up to each "${", then the value of the name before the next "}". For
// "a${b}c", open is 1 and close is 4, so the name is "b" and copying resumes at index 5 with "c".
// An unknown name is an error rather than being left in place.
Result<std::string> expand_argument_placeholders(std::string_view text, const PlaceholderMap& map) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find("${", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return fail("Unclosed argument placeholder");
    const std::string name(text.substr(open + 2, close - open - 2));
    const auto found = map.find(name);
    if (found == map.end()) {
      return fail("Unsupported Minecraft argument placeholder: " + quoted_text(name));
    }
    out += found->second;
    pos = close + 1;
  }
  // The scan covers inserted values as well: one that holds "${" itself, or forms it with a
  // preceding "$", is refused. A NUL would cut the argument short when it is passed to the new
  // process as a C string.
  if (out.find("${") != std::string::npos || out.find('\0') != std::string::npos) {
    return fail("Invalid/unresolved launch argument");
  }
  return out;
}

Result<ProcessCommand> build_launch_command(const LaunchInstallation& installation,
                                            const fs::path& java_executable, uint32_t memory_gib,
                                            std::string_view player_name,
                                            const LaunchPreferences& preferences,
                                            const SessionIdentity& session,
                                            const AuthAgentFiles& agent_files) {
  const LaunchSettings& settings = preferences.settings;
  VANTOR_TRY_VOID(validate_launch_settings(settings));
  if (memory_gib < kMinMemoryGib || memory_gib > kMaxMemoryGib) {
    return fail("Memory must be between 1 and 256 GiB");
  }
  // status follows links, so a link to a Java binary is accepted, while a directory or a missing
  // file is not.
  std::error_code ec;
  const fs::file_status java_status = fs::status(java_executable, ec);
  if (ec || !fs::is_regular_file(java_status)) {
    return fail(fmt::format("Java executable does not exist: {}", display_path(java_executable)));
  }
  VANTOR_TRY(std::string classpath,
             join_classpath(agent_files.bootstrap_jar, installation.classpath));

  VANTOR_TRY(std::string game_dir, path_to_utf8(installation.game_dir));
  VANTOR_TRY(std::string assets_dir, path_to_utf8(installation.data_dir / "assets"));
  VANTOR_TRY(std::string natives_dir, path_to_utf8(installation.natives_dir));
  VANTOR_TRY(std::string libraries_dir, path_to_utf8(installation.data_dir / "libraries"));
  PlaceholderMap placeholders = {
      {"auth_player_name", std::string(player_name)},
      {"auth_uuid", session.player_uuid},
      {"auth_access_token", std::string(kSessionPlaceholder)},
      {"auth_session", std::string(kSessionPlaceholder)},
      {"auth_xuid", ""},
      {"clientid", ""},
      {"user_type", "mojang"},
      {"user_properties", "{}"},
      {"version_name", installation.version_id},
      {"version_type", installation.version_type},
      {"game_directory", game_dir},
      {"assets_root", assets_dir},
      {"game_assets", assets_dir},
      {"assets_index_name", installation.asset_index_id},
      {"natives_directory", natives_dir},
      {"library_directory", libraries_dir},
      {"classpath", std::move(classpath)},
      {"classpath_separator", std::string(1, kClasspathSeparator)},
      {"launcher_name", std::string(kLauncherName)},
      {"launcher_version", std::string(kLauncherVersion)},
  };

  ProcessCommand command;
  command.program = java_executable;
  command.working_dir = installation.game_dir;
  std::vector<std::string>& args = command.args;

  // Java refuses to start when the initial heap exceeds the maximum, so the minimum is capped:
  // with 2 GiB allowed and 4096 MB preferred, -Xms becomes 2048M.
  const uint64_t max_mb = uint64_t{memory_gib} * 1024;
  args.push_back(fmt::format("-Xms{}M", std::min<uint64_t>(preferences.min_memory_mb, max_mb)));
  args.push_back(fmt::format("-Xmx{}G", memory_gib));

  // The user's words follow the heap options, so a repeated -Xmx among them takes effect, as Java
  // uses the last one.
  VANTOR_TRY(auto jvm_words, split_arguments(settings.jvm_args));
  args.insert(args.end(), jvm_words.begin(), jvm_words.end());

  VANTOR_TRY(std::string agent_jar, path_to_utf8(agent_files.agent_jar));
  args.push_back(fmt::format("-javaagent:{}={}", agent_jar, session.api_root));
  args.push_back(
      fmt::format("-Dauthlibinjector.yggdrasil.prefetched={}", agent_files.prefetched_metadata));
  args.push_back("-Dauthlibinjector.side=client");

  for (const std::string& argument : installation.jvm_arguments) {
    VANTOR_TRY(std::string expanded, expand_argument_placeholders(argument, placeholders));
    // Tested after expansion, because the file names in the list may themselves come from
    // placeholders.
    if (installation.overlay && expanded.starts_with(kIgnoreListPrefix)) {
      VANTOR_TRY(expanded, complete_ignore_list(std::move(expanded), installation.client_jar));
    }
    args.push_back(std::move(expanded));
  }

  if (installation.logging) {
    // "path" goes into a copy, so it resolves in the logging argument alone; in a JVM or game
    // argument it stays an unsupported placeholder.
    PlaceholderMap with_path = placeholders;
    VANTOR_TRY(std::string config, path_to_utf8(installation.logging->config_file));
    with_path.emplace("path", std::move(config));
    VANTOR_TRY(std::string expanded,
               expand_argument_placeholders(installation.logging->argument, with_path));
    args.push_back(std::move(expanded));
  }

  // Java stops reading its own options at the first class name. Everything for the JVM must
  // therefore be added above, and the game's main class below becomes the bootstrap's first
  // argument.
  args.emplace_back(kBootstrapMainClass);
  args.push_back(installation.main_class);

  for (const std::string& argument : installation.game_arguments) {
    VANTOR_TRY(std::string expanded, expand_argument_placeholders(argument, placeholders));
    args.push_back(std::move(expanded));
  }

  if (preferences.custom_resolution) {
    args.insert(args.end(), {"--width", std::to_string(preferences.width), "--height",
                             std::to_string(preferences.height)});
  }
  if (preferences.fullscreen) args.push_back("--fullscreen");

  // Added last, after the installation's arguments and the window options, so the user's words end
  // the game's argument list before any wrapper is applied.
  VANTOR_TRY(auto game_words, split_arguments(settings.game_args));
  args.insert(args.end(), game_words.begin(), game_words.end());

  return wrap_game_command(std::move(command), settings);
}

}  // namespace vantor::game::minecraft
