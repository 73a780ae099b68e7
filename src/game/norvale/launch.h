#pragma once

// The whole road from a companion instance's signed build to a client that is ready to start:
// the pinned build installed, the game files its preparer needs fetched and prepared, the
// native client with the Lumwing mix-in built, and the client's command put together behind
// the user's wrapper. Nothing is started here; the install-and-launch worker starts the
// command and runs the relay bridge beside it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/java/adoptium.h"
#include "game/minecraft/game_services.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
#include "game/process_command.h"
#include "game/transfers.h"
#include "launcher_state/store/services.h"
#include "launcher_state/store/workspace_records.h"
#include "records/json_value.h"

namespace vantor::game::norvale {

// The preparer's own launch interface: the beginning of its `launch_api` text.
inline constexpr std::string_view kPreparerLaunchApiPrefix = "0.1.";
inline constexpr std::chrono::seconds kPreparerQueryTimeout{30};
inline constexpr std::chrono::seconds kPreparationTimeout{3600};
inline constexpr std::string_view kInstallerLogName = "installer.log";
// Below the build directory, and below the native build directory for the client.
inline constexpr std::string_view kPreparedResourcesDir = ".local/norvale-client/26.3";
// Below the game-data directory: one directory per pinned version document.
inline constexpr std::string_view kPinnedManifestsDir = "norvale/minecraft";
inline constexpr std::string_view kPinnedManifestName = "version.json";
inline constexpr std::string_view kPreparationDirPrefix = ".prepare-";
inline constexpr std::string_view kServerArchiveName = "server.jar";
inline constexpr std::string_view kRelayUrlVariable = "NORVALE_RELAY_URL";
inline constexpr std::string_view kFriendsPathVariable = "NORVALE_FRIENDS_PATH";
inline constexpr std::string_view kDefaultFriendsPath = "relay";
inline constexpr std::string_view kRelayPath = "/norvale-relay";
inline constexpr std::string_view kHomeVariable = "NORVALE_HOME";
// Handed to the client by its caller alone, never inherited from the launcher or set by the
// user's environment entries.
inline constexpr std::string_view kClientWithheldVariables[] = {
    "NORVALE_SESSION_FILE",       "NORVALE_ACCOUNT_SESSIONS", "NORVALE_OFFLINE_SKIN",
    "NORVALE_OFFLINE_SKIN_MODEL", "NORVALE_OFFLINE_CAPE",     "NORVALE_API_DISCOVERY",
    "NORVALE_LAUNCHER_EXE"};
// Account sessions are no business of the preparer either.
inline constexpr std::string_view kPreparerWithheldVariables[] = {"NORVALE_SESSION_FILE",
                                                                  "NORVALE_ACCOUNT_SESSIONS"};

inline constexpr std::string_view kExpectedNorvaleInstance = "Expected a Norvale instance";
inline constexpr std::string_view kNorvaleWrongGame =
    "Norvale cannot use a Java mod loader or a different Minecraft version";
inline constexpr std::string_view kLaunchApiUnsupported =
    "Norvale preparer does not support the launch API: ";
inline constexpr std::string_view kReadCapabilities = "Read Norvale preparation capabilities";
inline constexpr std::string_view kUnsupportedPreparation =
    "Unsupported Norvale preparation API or Minecraft version";
inline constexpr std::string_view kNoManifestChecksum =
    "Norvale research lock has no Minecraft manifest checksum";
inline constexpr std::string_view kInvalidManifestChecksum =
    "Invalid Minecraft manifest checksum in Norvale research lock";
inline constexpr std::string_view kDownloadPinnedManifest =
    "Download the Minecraft manifest pinned by this Norvale build";
inline constexpr std::string_view kClientMismatch =
    "Minecraft client does not match Norvale's pinned version";
inline constexpr std::string_view kServerMismatch =
    "Minecraft server does not match Norvale's pinned version";
inline constexpr std::string_view kMissingServerUrl = "Missing server URL";
inline constexpr std::string_view kMissingServerChecksum = "Missing server checksum";
inline constexpr std::string_view kMissingPreparationJavaVersion =
    "Missing preparation Java version";
inline constexpr std::string_view kMissingPreparationJavaComponent =
    "Missing preparation Java component";
inline constexpr std::string_view kJavaHasNoHome = "Java executable has no runtime home";
inline constexpr std::string_view kPreparationFailed =
    "Norvale resource preparation failed. See Console; a build without bundled exporters needs a "
    "JDK 25 with javac";

// The game version a build's research lock pins, and where its version document is fetched.
struct ResearchPin {
  std::string version;
  std::string manifest_sha1;  // lower case
  std::string manifest_url;
  friend bool operator==(const ResearchPin&, const ResearchPin&) = default;
};

// A client ready to start, and its executable.
struct NorvaleLaunch {
  ProcessCommand command;
  std::filesystem::path client_path;
};

// Whether the launcher's own environment holds a variable.
using EnvironmentQuery = std::function<bool(std::string_view name)>;
bool launcher_environment_has(std::string_view name);

// Everything a launch reads beyond its inputs; the defaults are the launcher's own. The hosts
// (package metadata, relay) are in `services`.
struct NorvaleLaunchSetup {
  NorvaleServices services = built_in_norvale_services();
  TrustKeys keys = built_in_trust_keys();
  minecraft::GameServices game;
  java::AdoptiumApi adoptium;
  EnvironmentQuery launcher_environment = launcher_environment_has;
  download::HttpTestOptions test;  // tests and the probe only
};

// The pin of a `research-lock.json` document; the address is on the package metadata host.
Result<ResearchPin> read_research_pin(
    const records::JsonValue& lock, const NorvaleServices& services = built_in_norvale_services());

// NORVALE_RELAY_URL = wss://<relay host>/norvale-relay, unless the launcher's environment or
// the command (a removal included) names the variable already; an empty host sets nothing.
void default_relay_url(ProcessCommand& command, bool launcher_has_variable,
                       std::string_view relay_host);
// NORVALE_FRIENDS_PATH = "relay" under the same rule.
void default_friends_path(ProcessCommand& command, bool launcher_has_variable);

// Installs and prepares the instance's build and gives the client's command. With
// `prepare_again` the preparer runs even when its check passes (an install-only job).
Result<NorvaleLaunch> launch_norvale_client(const std::filesystem::path& data_dir,
                                            const launcher_state::Instance& instance,
                                            const launcher_state::LaunchRequest& request,
                                            const SharedCancelFlag& cancel,
                                            const ProgressSink& progress, bool prepare_again,
                                            const NorvaleLaunchSetup& setup = {});

}  // namespace vantor::game::norvale
