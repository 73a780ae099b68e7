/*
 * Turns an instance that carries a companion build into a command that starts its client.
 * launch_norvale_client installs the build, asks the build's preparer program what it supports and
 * whether the prepared resources are good, and has prepare_resources make them when they are not
 * or when the caller asks for it. It then writes the instance record, gets the native directory
 * from norvale_bridge, and builds and wraps the command. The preparer runs share one log, which
 * must be started before the first of them. The command is returned, not started here.
 */
#include "game/norvale/launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/download/verified_download.h"
#include "game/launch_settings.h"
#include "game/minecraft/norvale_input_cache.h"
#include "game/norvale/build_install.h"
#include "game/norvale/helper.h"
#include "game/norvale/instance_record.h"
#include "game/norvale/metadata.h"
#include "game/norvale_bridge/native_prepare.h"
#include "game/norvale_java/preparation_java.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/file_handles.h"
#include "platform/files.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;
using records::JsonValue;

namespace {

// A null value gives null, so lookups can be nested, as in member(member(downloads, "server"),
// "sha1"), with one check at the end.
const JsonValue* member(const JsonValue* value, std::string_view key) {
  return value ? value->find(key) : nullptr;
}

// A missing key and a value that is not a string both come out as null, so callers need no
// separate type check.
const std::string* string_member(const JsonValue* value, std::string_view key) {
  const JsonValue* found = member(value, key);
  return found ? found->as_string() : nullptr;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The values go in by position, so a change in the order of LaunchSettings has to be made here
// too.
LaunchSettings launch_settings_of(const launcher_state::Preferences& p) {
  return LaunchSettings{p.jvm_args,   p.game_args, p.wrapper,
                        p.pre_launch, p.post_exit, p.environment};
}

// Whether the command itself names the variable, a removal included.
bool command_names(const ProcessCommand& command, std::string_view name) {
  return command.environment.contains(std::string(name));
}

// The variables only the caller hands to the client, set or taken out again.
void own_client_environment(ProcessCommand& command, const fs::path& game_dir) {
  // Runs twice in a launch: when client_command builds the command, and again after the user's
  // environment entries have been merged, so that the second call has the last word.
  command.set_env(std::string(kHomeVariable), game_dir.native());
  for (std::string_view name : kClientWithheldVariables) command.remove_env(std::string(name));
}

// The capability query, the check and the preparation all start from here, so each runs in the
// build directory without the withheld variables. Stream settings are left to run_norvale_helper,
// which replaces them anyway.
ProcessCommand preparer_command(const fs::path& build_dir, std::vector<std::string> args) {
  ProcessCommand command;
  command.program = build_dir / std::string(platform::kNorvalePrepareProgram);
  command.args = std::move(args);
  command.working_dir = build_dir;
  for (std::string_view name : kPreparerWithheldVariables) command.remove_env(std::string(name));
  return command;
}

// installer.log holds the preparer runs of this launch alone. A link in its place is replaced,
// never followed.
Status start_installer_log(const fs::path& log, const Build& build) {
  std::error_code ec;
  // Removing a file that does not exist is no error, so a first launch passes.
  fs::remove(log, ec);
  if (ec) return fail_os(ec.value());
  VANTOR_TRY(platform::UniqueFd fd, platform::create_new_file(log));
  return platform::write_fd_all(fd.get(), fmt::format("[Vantor] Norvale {}\n", build.version));
}

struct Capabilities {
  // Read only when a preparation runs.
  JsonValue java_major;
};

Result<Capabilities> query_capabilities(const fs::path& build_dir, const SharedCancelFlag& cancel,
                                        const ProgressSink& progress, const fs::path& log) {
  // Only standard output is parsed. Standard error goes to the log, so warnings printed there do
  // not spoil the JSON.
  VANTOR_TRY(const HelperOutcome outcome,
             run_norvale_helper(preparer_command(build_dir, {"--launch-api"}), cancel, progress,
                                log, kPreparerQueryTimeout));
  // The preparer's words go into a message that the console shows, so they are quoted.
  if (!outcome.success)
    return fail(std::string(kLaunchApiUnsupported) + quoted_text(outcome.output));
  VANTOR_TRY(const JsonValue value,
             add_error_context(records::read_json_value(trim_white_space(outcome.output)),
                               kReadCapabilities));
  const std::string* minecraft = string_member(&value, "minecraft");
  const std::string* api = string_member(&value, "launch_api");
  // The game version must match exactly, the launch API only in its prefix, so what follows the
  // prefix may vary.
  if (!minecraft || *minecraft != kPinnedMinecraftVersion || !api ||
      !api->starts_with(kPreparerLaunchApiPrefix))
    return fail(std::string(kUnsupportedPreparation));
  // A missing java_major is no error yet: a launch whose resources are already good does not need
  // it.
  const JsonValue* java_major = value.find("java_major");
  return Capabilities{java_major ? *java_major : JsonValue()};
}

// The pinned version document, its checks passed.
struct PinnedGame {
  fs::path document_path;
  JsonValue document;
};

Result<PinnedGame> fetch_pinned_document(const download::DownloadClient& client,
                                         const fs::path& data_dir, const ResearchPin& pin,
                                         const JsonValue& lock, const ProgressSink& progress) {
  // The checksum is a directory name, so documents with different checksums do not overwrite each
  // other. read_research_pin has limited it to 40 lower-case hex digits, which keeps it a single
  // path component.
  const fs::path path =
      data_dir / kPinnedManifestsDir / pin.manifest_sha1 / std::string(kPinnedManifestName);
  VANTOR_TRY_VOID(add_error_context(
      download::download_verified_file(
          client, pin.manifest_url, path,
          download::ExpectedChecksum{download::DigestKind::Sha1, pin.manifest_sha1}, std::nullopt,
          progress),
      kDownloadPinnedManifest));
  VANTOR_TRY(JsonValue document, read_norvale_json<JsonValue>(path));

  // The document matches its pinned checksum by now; what is left to settle is whether it names
  // the same client and server files as the lock.
  const JsonValue* minecraft = lock.find("minecraft");
  const JsonValue* downloads = document.find("downloads");
  const std::string* id = string_member(&document, "id");
  const std::string* client_sha1 = string_member(member(downloads, "client"), "sha1");
  const JsonValue* locked_client = member(minecraft, "client_sha1");
  // Comparing JSON values makes a locked checksum of the wrong type a mismatch like any other.
  if (!id || *id != kPinnedMinecraftVersion || !client_sha1 || !locked_client ||
      *locked_client != JsonValue(*client_sha1))
    return fail(std::string(kClientMismatch));
  const JsonValue* server_sha1 = member(member(downloads, "server"), "sha1");
  const JsonValue* locked_server = member(minecraft, "server_sha1");
  // The same JSON value, absence included: a document without a server checksum gets its own
  // refusal when the server archive is fetched.
  const bool same_server =
      server_sha1 && locked_server ? *server_sha1 == *locked_server : server_sha1 == locked_server;
  // Two absent checksums compare as two null pointers and so match; one present and one absent do
  // not.
  if (!same_server) return fail(std::string(kServerMismatch));
  return PinnedGame{path, std::move(document)};
}

Result<fs::path> fetch_server_archive(const download::DownloadClient& client,
                                      const fs::path& data_dir, const JsonValue& document,
                                      const ProgressSink& progress) {
  VANTOR_TRY(const fs::path version_dir,
             launcher_state::version_dir(data_dir, kPinnedMinecraftVersion));
  const fs::path path = version_dir / std::string(kServerArchiveName);
  // The URL and checksum come from the document that fetch_pinned_document has already checked
  // against the lock, so the archive is tied to the lock through it.
  const JsonValue* server = member(document.find("downloads"), "server");
  const std::string* url = string_member(server, "url");
  if (!url) return fail(std::string(kMissingServerUrl));
  const std::string* sha1 = string_member(server, "sha1");
  if (!sha1) return fail(std::string(kMissingServerChecksum));
  // A size that is not a non-negative integer is no size at all.
  const JsonValue* size = member(server, "size");
  const std::optional<uint64_t> expected_size = size ? size->as_u64() : std::nullopt;
  VANTOR_TRY_VOID(download::download_verified_file(
      client, *url, path, download::ExpectedChecksum{download::DigestKind::Sha1, *sha1},
      expected_size, progress));
  return path;
}

// The preparer's Java and the runtime home it is told about.
Result<fs::path> preparation_java_home(const download::DownloadClient& client,
                                       const fs::path& data_dir, const Capabilities& capabilities,
                                       const JsonValue& document,
                                       const launcher_state::LaunchRequest& request,
                                       const ProgressSink& progress,
                                       const NorvaleLaunchSetup& setup) {
  const std::optional<uint64_t> major = capabilities.java_major.as_u64();
  // The range check keeps the cast to uint32_t below lossless: 4294967296 would otherwise turn
  // into 0.
  if (!major || *major > std::numeric_limits<uint32_t>::max())
    return fail(std::string(kMissingPreparationJavaVersion));
  const std::string* component = string_member(document.find("javaVersion"), "component");
  if (!component) return fail(std::string(kMissingPreparationJavaComponent));
  // A path of white space alone counts as no choice, and no override is passed on.
  const std::string_view chosen = trim_white_space(request.java_path);
  const std::optional<fs::path> override_path =
      chosen.empty() ? std::nullopt : std::optional<fs::path>(fs::path(std::string(chosen)));
  VANTOR_TRY(const fs::path java,
             norvale_java::ensure_norvale_preparation_java(
                 client, data_dir, static_cast<uint32_t>(*major), *component, override_path,
                 progress, request.preferences.download_java, setup.adoptium));
  std::error_code ec;
  // Links are resolved first because the home is worked out from where the file lies: a link
  // /usr/bin/java to /opt/jdk/bin/java must give /opt/jdk, not /usr.
  const fs::path resolved = fs::canonical(java, ec);
  if (ec) return fail_os(ec.value());
  const fs::path bin = resolved.parent_path();
  const fs::path home = bin.parent_path();
  // The parent of the root is the root itself, so a program at /java would have / as both bin and
  // home, and is refused.
  if (bin.empty() || home.empty() || home == bin) return fail(std::string(kJavaHasNoHome));
  return home;
}

// Steps 8 to 16 of a launch: the pinned game files, the preparer's Java and its run.
Status prepare_resources(const download::DownloadClient& client, const fs::path& data_dir,
                         const fs::path& build_dir, const fs::path& output_dir, const fs::path& log,
                         const Capabilities& capabilities,
                         const launcher_state::LaunchRequest& request,
                         const SharedCancelFlag& cancel, const ProgressSink& progress,
                         const NorvaleLaunchSetup& setup) {
  // The lock comes from the installed build. The pin read from it selects the version document,
  // and that document in turn names the server archive and the Java component.
  VANTOR_TRY(const JsonValue lock,
             read_norvale_json<JsonValue>(build_dir / std::string(kResearchLockName)));
  VANTOR_TRY(const ResearchPin pin, read_research_pin(lock, setup.services));
  VANTOR_TRY(const PinnedGame game, fetch_pinned_document(client, data_dir, pin, lock, progress));

  const fs::path cache_dir = game.document_path.parent_path();
  // Leftovers with this prefix are cleared before the new directory is made, so the sweep cannot
  // take the one this run is about to use.
  platform::remove_stale_temporaries(cache_dir, kPreparationDirPrefix,
                                     platform::TempKind::Directory);
  // Removed when this function returns, whichever way.
  VANTOR_TRY(const platform::TempDir scratch,
             platform::TempDir::create(cache_dir, kPreparationDirPrefix));
  // The assets live only as long as scratch, so the preparer has to finish inside this function;
  // what is meant to last goes to output_dir.
  const fs::path assets = scratch.path() / "assets";
  VANTOR_TRY_VOID(platform::create_dir(assets));

  VANTOR_TRY(const fs::path client_jar,
             minecraft::prepare_norvale_input_cache(
                 client, data_dir, game.document_path,
                 minecraft::Release{pin.version, pin.manifest_url, pin.manifest_sha1}, assets,
                 progress, setup.game));
  VANTOR_TRY(const fs::path server_jar,
             fetch_server_archive(client, data_dir, game.document, progress));
  VANTOR_TRY(const fs::path java_home,
             preparation_java_home(client, data_dir, capabilities, game.document, request, progress,
                                   setup));

  // The output directory is the one launch_norvale_client checks, and the other paths are the
  // inputs gathered above. JSON progress is asked for because run_norvale_helper picks its events
  // out of JSON lines on standard output.
  ProcessCommand command = preparer_command(
      build_dir, {"--prepare",       "--complete",
                  "--progress",      "json",
                  "--root",          build_dir.native(),
                  "--output",        output_dir.native(),
                  "--version-json",  game.document_path.native(),
                  "--client-jar",    client_jar.native(),
                  "--libraries-dir", launcher_state::libraries_dir(data_dir).native(),
                  "--assets-dir",    assets.native(),
                  "--server-jar",    server_jar.native(),
                  "--java-home",     java_home.native()});
  // Set after preparer_command has made its removals, and to the same home as the --java-home
  // argument.
  command.set_env("JAVA_HOME", java_home.native());
  VANTOR_TRY(const HelperOutcome outcome,
             run_norvale_helper(std::move(command), cancel, progress, log, kPreparationTimeout));
  // A cancelled or timed-out run has already returned its own error above; this is the preparer
  // itself ending without success.
  if (!outcome.success) return fail(std::string(kPreparationFailed));
  return {};
}

Result<ProcessCommand> client_command(const fs::path& native_dir, const fs::path& game_dir,
                                      const launcher_state::LaunchRequest& request) {
  const launcher_state::Preferences& preferences = request.preferences;
  ProcessCommand command;
  // The program and its resources come from native_dir, while the working directory, the game
  // directory and the home are all game_dir.
  command.program = native_dir / std::string(platform::kNorvaleClientProgram);
  command.working_dir = game_dir;
  command.args = {"--resources", (native_dir / kPreparedResourcesDir).native(),
                  "--game-dir",  game_dir.native(),
                  "--home",      game_dir.native(),
                  "--name",      request.player_name};
  // Only the flag goes on the command line; the session itself is not put into the command here.
  if (request.account_session) command.args.push_back("--session-stdin");
  if (preferences.custom_resolution) {
    command.args.insert(command.args.end(), {"--width", std::to_string(preferences.width),
                                             "--height", std::to_string(preferences.height)});
  }
  if (preferences.fullscreen) command.args.push_back("--fullscreen");
  // The user's arguments follow the launcher's own; text that cannot be split into arguments stops
  // the launch.
  VANTOR_TRY(const std::vector<std::string> extra, split_arguments(preferences.game_args));
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  own_client_environment(command, game_dir);
  return command;
}

}  // namespace

bool launcher_environment_has(std::string_view name) {
  // A variable set to empty text counts as present. The name is copied because getenv needs a
  // terminated string, which a view does not promise.
  return std::getenv(std::string(name).c_str()) != nullptr;
}

Result<ResearchPin> read_research_pin(const JsonValue& lock, const NorvaleServices& services) {
  const JsonValue* minecraft = lock.find("minecraft");
  const std::string* version = string_member(minecraft, "version");
  // The version is held to the pinned constant before it is used, so the URL below takes no other
  // text from the lock.
  if (!version || *version != kPinnedMinecraftVersion)
    return fail(std::string(kUnsupportedMinecraftVersion));
  const std::string* sha1 = string_member(minecraft, "manifest_sha1");
  if (!sha1) return fail(std::string(kNoManifestChecksum));
  // SHA-1 has 20 bytes, so 40 hex digits. Capitals are accepted and lowered below, so both
  // spellings lead to one directory and one URL.
  if (sha1->size() != 40 || !std::ranges::all_of(*sha1, is_hex_digit))
    return fail(std::string(kInvalidManifestChecksum));
  ResearchPin pin{*version, lower_ascii(*sha1), {}};
  // The checksum is part of the URL, and fetch_pinned_document later requires the downloaded
  // document to hash to that same value.
  pin.manifest_url = fmt::format("{}/v1/packages/{}/{}.json", services.package_metadata,
                                 pin.manifest_sha1, pin.version);
  return pin;
}

void default_relay_url(ProcessCommand& command, bool launcher_has_variable,
                       std::string_view relay_host) {
  // Three things keep the default away: no relay host, the variable in the launcher's own
  // environment, or an entry in the command. A removal counts as an entry, so a user who takes the
  // variable out does not get it back.
  if (relay_host.empty() || launcher_has_variable || command_names(command, kRelayUrlVariable))
    return;
  command.set_env(std::string(kRelayUrlVariable),
                  fmt::format("wss://{}{}", relay_host, kRelayPath));
}

void default_friends_path(ProcessCommand& command, bool launcher_has_variable) {
  // The same precedence as for the relay URL, without the condition on a host.
  if (launcher_has_variable || command_names(command, kFriendsPathVariable)) return;
  command.set_env(std::string(kFriendsPathVariable), std::string(kDefaultFriendsPath));
}

Result<NorvaleLaunch> launch_norvale_client(const fs::path& data_dir,
                                            const launcher_state::Instance& instance,
                                            const launcher_state::LaunchRequest& request,
                                            const SharedCancelFlag& cancel,
                                            const ProgressSink& progress, bool prepare_again,
                                            const NorvaleLaunchSetup& setup) {
  const Build* build = instance.runtime.build();
  if (!build) return fail(std::string(kExpectedNorvaleInstance));
  // Both refusals come before anything is downloaded or written, so a refused instance is left
  // untouched.
  if (instance.loader != launcher_state::Loader::Vanilla || !instance.loader_version.empty() ||
      instance.version != kPinnedMinecraftVersion)
    return fail(std::string(kNorvaleWrongGame));

  VANTOR_TRY(const download::DownloadClient client,
             download::shared_http_client(cancel, setup.test));
  VANTOR_TRY(
      const fs::path build_dir,
      install_pinned_norvale_build(client, data_dir, *build, progress, setup.services, setup.keys));

  // Prepared resources lie under the build directory, where a later launch can find them good and
  // skip the preparation; the log and the game directory belong to the instance.
  const fs::path output_dir = build_dir / kPreparedResourcesDir;
  const fs::path log =
      launcher_state::instance_dir(data_dir, instance.id) / std::string(kInstallerLogName);
  const fs::path game_dir = launcher_state::instance_game_dir(data_dir, instance.id);
  VANTOR_TRY_VOID(platform::create_dirs(game_dir));
  // This has to precede the helper runs below, because it deletes the old log and they append to
  // the new one.
  VANTOR_TRY_VOID(start_installer_log(log, *build));

  // Asked on every launch, even when nothing needs preparing, so a preparer with an unsupported
  // launch API stops the launch here.
  VANTOR_TRY(const Capabilities capabilities, query_capabilities(build_dir, cancel, progress, log));
  VANTOR_TRY(
      const HelperOutcome check,
      run_norvale_helper(preparer_command(build_dir, {"--check", "--output", output_dir.native()}),
                         cancel, progress, log, kPreparerQueryTimeout));
  // A bad exit from the check means only that the resources need preparing. A check that could not
  // be run to its end is an error and has already returned.
  if (!check.success || prepare_again) {
    VANTOR_TRY_VOID(prepare_resources(client, data_dir, build_dir, output_dir, log, capabilities,
                                      request, cancel, progress, setup));
  }
  // run_norvale_helper stops looking at the flag once it has seen its child exit, so a late cancel
  // is caught here, before the instance record is written.
  VANTOR_TRY_VOID(check_cancelled(cancel));

  // The build's signature is verified with the setup's keys before the record is published, and a
  // failure ends the launch.
  VANTOR_TRY_VOID(write_norvale_instance_build(data_dir, instance, setup.keys));
  VANTOR_TRY(const fs::path native_dir,
             norvale_bridge::prepare_norvale_for_launch(
                 data_dir, instance.id, *build, cancel, progress,
                 norvale_bridge::LauncherToolSetup{setup.services, setup.keys, setup.test}));

  VANTOR_TRY(ProcessCommand command, client_command(native_dir, game_dir, request));
  VANTOR_TRY(command,
             wrap_game_command(std::move(command), launch_settings_of(request.preferences)));
  // A query given in the setup replaces the real process environment; without one the launcher's
  // own variables are asked.
  const EnvironmentQuery& launcher_has =
      setup.launcher_environment ? setup.launcher_environment : launcher_environment_has;
  // Both defaults wait until the command is wrapped, because it then holds the user's environment
  // entries, which take precedence over them.
  default_relay_url(command, launcher_has(kRelayUrlVariable), setup.services.relay_host);
  default_friends_path(command, launcher_has(kFriendsPathVariable));
  // The user's environment entries came in with the wrapper; none may set these.
  own_client_environment(command, game_dir);

  NorvaleLaunch launch;
  // Built from native_dir rather than read from the command's program, which wrap_game_command was
  // free to replace.
  launch.client_path = native_dir / std::string(platform::kNorvaleClientProgram);
  launch.command = std::move(command);
  return launch;
}

}  // namespace vantor::game::norvale
