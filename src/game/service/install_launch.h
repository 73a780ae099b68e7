#pragma once

// The install-and-launch job: on its own thread it installs or verifies the instance, finds
// Java, records the installation summary and, for Play, prepares the session, writes the
// session log's header, runs the hooks, starts the game, hands the session over on standard
// input, waits for the game and reports how it ended.

#include <filesystem>
#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/service/game_service.h"

namespace vantor::game::service {

// Messages of the job and of its start.
inline constexpr std::string_view kJobActive =
    "Another installation or game session is active. Cancel or stop it first.";
inline constexpr std::string_view kSignInBeforePlaying = "Sign in to Lumwing before playing.";
inline constexpr std::string_view kPreparingMinecraft = "Preparing Minecraft…";
inline constexpr std::string_view kStartingInstallation = "Starting installation…";
inline constexpr std::string_view kConnectingAccount = "Connecting your Lumwing account…";
inline constexpr std::string_view kStartingMinecraft = "Starting Minecraft…";
inline constexpr std::string_view kNorvaleInstalled = "Norvale installed and resources verified";
inline constexpr std::string_view kNorvaleExitedNormally = "Norvale exited normally";
inline constexpr std::string_view kCannotStartJob = "Cannot start the installation worker";
inline constexpr std::string_view kWorkerPanicked = "Installation/launch worker panicked: {}";
inline constexpr std::string_view kUnknownPanic = "Unknown panic payload";
inline constexpr std::string_view kMinecraftNoSessionInput =
    "Minecraft did not open its session input";
inline constexpr std::string_view kNorvaleNoSessionInput = "Norvale did not open its session input";
inline constexpr std::string_view kMinecraftHandOverFailed =
    "Could not hand the Lumwing session to Minecraft. Try launching again.";
inline constexpr std::string_view kNorvaleHandOverFailed =
    "Could not hand the Lumwing session to Norvale. Try launching again.";
inline constexpr std::string_view kInstanceDirMissing =
    "The instance directory is missing; recreate the instance";
inline constexpr std::string_view kNoAccountSide = "Lumwing sign-in is not available in this build";
inline constexpr std::string_view kFinishingInterruptedUpdate =
    "Finishing an interrupted modpack update…";
inline constexpr std::string_view kFinishingInterruptedInstall =
    "Finishing an interrupted content installation…";
inline constexpr std::string_view kCannotPlayHalfChanged =
    "The instance's files are part way through a change; the game was not started";
inline constexpr size_t kLogTailBytes = 65536;

// What the worker gets: its only ways to report are the sink, the events and its result.
struct WorkerContext {
  fs::path data_dir;
  SharedCancelFlag cancel;
  ProgressSink progress;
  ServiceEvents events;
  WakerHandle waker;
  GameServiceOptions options;
};

struct JobInputs {
  std::optional<VersionEntry> version_entry;
  Instance instance;
  LaunchRequest request;
  bool launch = false;
};

// Checks the request and starts the job's thread; on error nothing has changed.
Status start_install_or_launch(GameService& service, const Instance& instance,
                               const LaunchRequest& request, bool launch, UiWaker waker);

// The body of the job's thread: runs the worker and sends JobFinished.
void install_launch_thread(WorkerContext context, JobInputs inputs);

// Never fails and never lets an exception out.
JobOutcome run_install_launch_worker(const WorkerContext& context, const JobInputs& inputs);

Result<std::string> run_install_and_launch(const WorkerContext& context, const JobInputs& inputs);

// Before the game may read the instance: a content commit or modpack update that a killed
// process left half done is finished or walked back under the content lock. Refused, naming
// why, when that cannot be done or another live operation is changing the files. True when a
// modpack update had been interrupted.
Result<bool> finish_interrupted_changes(const WorkerContext& context, const Instance& instance);
// The game version and loader of the instance's pack receipt when the record names others.
std::optional<launcher_state::InstanceRecordFix> record_behind_receipt(const fs::path& data_dir,
                                                                       const Instance& instance);

// Turns the worker's result into the job's outcome.
JobOutcome job_outcome(const Result<std::string>& result, bool cancelled);

// "Minecraft {} · {} {} installed · Java {} ready"
std::string install_message(std::string_view version_id, Loader loader,
                            std::string_view loader_version, uint32_t java_major);

}  // namespace vantor::game::service
