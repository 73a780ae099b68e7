/*
 * Carries one install or launch job from the UI's request to a single final outcome. The
 * service-side start refuses bad requests, resets the job state and hands copies of the inputs to
 * a worker thread. That thread first settles content changes a dead run left behind, then takes
 * either the Java road or the companion client's road, and both end in the same wait for the
 * game's exit. The worker does not touch the service's fields: it reports through events and the
 * progress sink, and shares the cancel flag with the UI. Steps return errors early, and the
 * outcome is worked out in one place at the end.
 */
#include "game/service/install_launch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/text.h"
#include "game/content_install/lock.h"
#include "game/content_install/staging.h"
#include "game/java/resolution.h"
#include "game/launch_settings.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/install_entry.h"
#include "game/minecraft/launch_installation.h"
#include "game/minecraft/version_manifest.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/update/update_paths.h"
#include "game/service/exit_report.h"
#include "game/service/output_capture.h"
#include "game/service/session_handover.h"
#include "launcher_state/store/paths.h"
#include "platform/files.h"

namespace vantor::game::service {

namespace paths = launcher_state;

namespace {

constexpr std::string_view kSessionStdinArgument = "--session-stdin";

// The fields are filled by position, so this order has to match the declaration of LaunchSettings.
// Several neighbours are likely to share a type, and a swap between those would still compile.
LaunchSettings launch_settings_of(const launcher_state::Preferences& p) {
  return LaunchSettings{p.jvm_args,   p.game_args, p.wrapper,
                        p.pre_launch, p.post_exit, p.environment};
}

minecraft::LaunchPreferences launch_preferences_of(const launcher_state::Preferences& p) {
  return minecraft::LaunchPreferences{
      launch_settings_of(p), p.min_memory_mb, p.custom_resolution, p.width, p.height, p.fullscreen};
}

HookInstance hook_instance(const Instance& instance) {
  return HookInstance{instance.id, instance.name, instance.runtime.is_norvale()};
}

void emit_stage(const WorkerContext& context, std::string label) {
  send_progress(context.progress, stage_event(std::move(label)));
}

Status check_cancel(const WorkerContext& context) { return check_cancelled(context.cancel); }

// Both roads get their session here. The missing sign-in is tested before the missing provider, so
// a signed-out player is told to sign in whatever the build offers.
Result<LaunchSession> refresh_session(const WorkerContext& context, const LaunchRequest& request) {
  if (!request.account_session) return fail(std::string(kSignInBeforePlaying));
  if (!context.options.sessions) return fail(std::string(kNoAccountSide));
  return context.options.sessions->refresh_account_session(request.account_session);
}

// The session log of a launch, created afresh in an existing instance directory.
Result<platform::UniqueFd> open_session_log(const WorkerContext& context,
                                            const Instance& instance) {
  // Tested before the log is created, so an instance whose directory has gone gives its own
  // message instead of a file creation error.
  if (!platform::is_real_dir(paths::instance_dir(context.data_dir, instance.id)))
    return fail(std::string(kInstanceDirMissing));
  return create_session_log(paths::instance_log_path(context.data_dir, instance.id));
}

// From the started game to its end: the exit report, the readers, the tail check and the
// post-exit hook. `runtime` is what the hook gets as its Java or runtime path.
Result<std::string> end_of_session(const WorkerContext& context, const JobInputs& inputs,
                                   platform::Child& game, OutputReaders& readers, int log_fd,
                                   const fs::path& runtime, bool java_road) {
  // The log is read back by path, while the readers and the hook use `log_fd`. The caller keeps
  // that descriptor open until this function returns.
  const fs::path log_path = paths::instance_log_path(context.data_dir, inputs.instance.id);
  Result<std::string> result = report_game_exit(game, log_path, context.cancel,
                                                [waker = context.waker] { waker.wake_now(); });
  // When the wait ends in an error, members of the process group may still be alive and holding
  // the output pipes. Ending the group first lets the readers reach the end of their input, so the
  // join below can finish.
  if (!result) game.terminate_group(std::chrono::milliseconds(0));
  // The readers are joined before the tail is read, so the last lines of output are in the log
  // when it is searched for a diagnosis.
  join_output_readers(readers);
  // A graphics diagnosis replaces whatever the exit report said, even a success. It is marked
  // GameFailure, which job_outcome reports as failed even when the job was cancelled. A log that
  // cannot be read just skips the diagnosis.
  if (auto tail = read_log_tail(log_path, kLogTailBytes)) {
    if (auto diagnosis = diagnose_graphics_failure(*tail))
      result = fail(ErrorChain(*diagnosis, ErrorKind::GameFailure));
  }
  // A cancelled session ends here without running the post-exit command.
  if (context.cancel->is_cancelled()) return result;

  const launcher_state::Preferences& preferences = inputs.request.preferences;
  // The command also runs after a failed game, not just after a clean exit. When it succeeds, the
  // game's own result is returned unchanged.
  Status hook = run_custom_command(preferences.post_exit, launch_settings_of(preferences),
                                   hook_instance(inputs.instance), context.data_dir, runtime,
                                   log_fd, *context.cancel);
  if (hook) return result;
  ErrorChain hook_error =
      java_road ? std::move(hook.error()).context("Post-exit command") : std::move(hook.error());
  // The game's own failure says more than the hook's; the hook's sentence follows it on the
  // same line, since a status is one line.
  if (!result && result.error().kind() == ErrorKind::GameFailure) {
    // With the game text "Game crashed" and the hook text "exit code 1" the result is "Game
    // crashed. exit code 1". A game text already ending in a full stop gets just the space.
    std::string text = result.error().full_text();
    text += text.ends_with('.') ? " " : ". ";
    return fail(ErrorChain(std::move(text) + hook_error.full_text(), ErrorKind::GameFailure));
  }
  // Reached when the game succeeded or failed with a kind other than GameFailure; the hook's error
  // then becomes the whole result.
  return fail(std::move(hook_error));
}

// Installs what is missing, then returns a message for an install-only job or goes on to run the
// game. The order follows the data: the game files name the Java version, the loader installer
// needs the Java path, and the launch command needs all of them plus the session.
Result<std::string> java_road(const WorkerContext& context, const JobInputs& inputs) {
  const Instance& instance = inputs.instance;
  const LaunchRequest& request = inputs.request;
  const fs::path& data = context.data_dir;
  const GameServiceOptions& options = context.options;

  VANTOR_TRY(download::DownloadClient client,
             download::shared_http_client(context.cancel, options.http_test));

  std::optional<minecraft::GameInstallation> installation;
  if (inputs.launch) {
    // A failed check is not an error of the job: `installation` stays empty and the full install
    // below runs instead. An install-only job never asks and goes through the full install each
    // time.
    if (auto checked = minecraft::ensure_game_installed(data, instance)) installation = *checked;
  }
  // Taken now because `installation` is filled in below. It later decides whether the loader has
  // to be installed as well.
  const bool fresh = !installation;
  if (fresh) {
    // The entry comes from the list the UI had already loaded. Only when the version was not in
    // that list, or the list was still empty, is the manifest loaded here.
    std::optional<VersionEntry> entry = inputs.version_entry;
    if (!entry) {
      VANTOR_TRY(std::vector<VersionEntry> list,
                 minecraft::load_version_manifest(client, paths::versions_dir(data),
                                                  options.game_services));
      for (VersionEntry& candidate : list) {
        if (candidate.id == instance.version) {
          entry = std::move(candidate);
          break;
        }
      }
    }
    // Still empty means that neither the UI's list nor the manifest holds this exact id.
    if (!entry)
      return fail(fmt::format("Minecraft {} is not a supported release", instance.version));
    VANTOR_TRY(installation, minecraft::install_vanilla(client, data, *entry, instance.id,
                                                        context.progress, options.game_services));
  }
  // Copied out because `installation` is replaced once the loader is installed; the messages, the
  // summary and the log header all use this value.
  const uint32_t java_major = installation->java_major;

  emit_stage(context, fmt::format("Finding Java {}…", java_major));
  std::optional<fs::path> override_path;
  // A path of nothing but white space counts as no override, so the field can be left blank.
  if (auto trimmed = trim_white_space(request.java_path); !trimmed.empty())
    override_path = fs::path(std::string(trimmed));
  VANTOR_TRY(fs::path java,
             java::ensure_java_runtime(client, data, java_major, override_path, context.progress,
                                       request.preferences.download_java, false));
  // A cancel during the Java step stops here, before the path is announced to the UI.
  VANTOR_TRY_VOID(check_cancel(context));
  send_service_event(context.events, context.waker, JavaResolved{java, java_major});

  // An installation that passed the check above is taken as complete, so the loader step runs only
  // after a fresh vanilla install. For Vanilla the base game is already the whole result.
  if (fresh && instance.loader != Loader::Vanilla) {
    emit_stage(context,
               fmt::format("Installing {} {}…", launcher_state::loader_name(instance.loader),
                           instance.loader_version));
    VANTOR_TRY(installation,
               minecraft::install_game(client, data, instance, *installation, java.native(),
                                       context.progress, options.loader_services));
    for (std::string_view folder : {"mods", "config"})
      VANTOR_TRY_VOID(platform::create_dirs(installation->game_dir / folder));
  }
  VANTOR_TRY_VOID(check_cancel(context));
  // Written only after every install step has succeeded and the job is not cancelled, so an
  // install that stopped halfway leaves no new summary saying it is ready.
  write_installation_summary(data, instance, InstallationInfo{true, java_major});

  // An install-only job ends here, before anything that needs an account.
  if (!inputs.launch)
    return install_message(installation->version.id, instance.loader, instance.loader_version,
                           java_major);

  emit_stage(context, std::string(kConnectingAccount));
  // Tested here as well as in refresh_session, because the provider is already used on the next
  // step to fetch the agent files.
  if (!options.sessions) return fail(std::string(kNoAccountSide));
  VANTOR_TRY(minecraft::AuthAgentFiles agent,
             options.sessions->ensure_authlib_injector(client, data, context.progress));
  VANTOR_TRY(LaunchSession session, refresh_session(context, request));
  VANTOR_TRY_VOID(check_cancel(context));

  emit_stage(context, std::string(kStartingMinecraft));
  // Opened after the session is refreshed, since the header names the player. It is declared
  // before the output readers, so it is also destroyed after them.
  VANTOR_TRY(platform::UniqueFd log, open_session_log(context, instance));
  std::string header =
      minecraft_header(installation->version.id, java_major, session.player_name, java);
  if (session.warning) header += warning_line(*session.warning);
  VANTOR_TRY_VOID(platform::write_fd_all(log.get(), header));

  VANTOR_TRY(minecraft::LaunchInstallation launch,
             minecraft::launch_installation_of(*installation));
  // The command is built before the loader line is logged and the pre-launch command runs, so a
  // launch that cannot be described never runs the player's hook.
  VANTOR_TRY(ProcessCommand command,
             minecraft::build_launch_command(launch, java, request.memory_gb, session.player_name,
                                             launch_preferences_of(request.preferences),
                                             session.identity(), agent));
  VANTOR_TRY_VOID(platform::write_fd_all(
      log.get(),
      loader_line(launcher_state::loader_name(instance.loader), instance.loader_version)));

  const launcher_state::Preferences& preferences = request.preferences;
  // This runs to its end before the game starts, and a failure stops the launch. The prefix tells
  // the player which of their commands failed.
  VANTOR_TRY_VOID(add_error_context(
      run_custom_command(preferences.pre_launch, launch_settings_of(preferences),
                         hook_instance(instance), data, java, log.get(), *context.cancel),
      "Pre-launch command"));

  command.working_dir = installation->game_dir;
  // Output and errors are piped for the readers, and standard input is piped because the session
  // is handed over through it.
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::StreamMode::Pipe;
  VANTOR_TRY(platform::Child game,
             add_formatted_error_context(start_process(command), "Start {}", java));
  VANTOR_TRY(OutputReaders readers, capture_game_output(game, log.get(), session.local_token));
  // The process is already running at this point. Each failure from here on ends its group and
  // joins the readers before returning, so neither the game nor a thread using the log outlives
  // the job.
  if (!game.stdin_pipe().valid()) {
    game.terminate_group(std::chrono::milliseconds(0));
    join_output_readers(readers);
    return fail(std::string(kMinecraftNoSessionInput));
  }
  if (!hand_over_framed_session(session.local_token.reveal(), std::move(game.stdin_pipe()))) {
    game.terminate_group(std::chrono::milliseconds(0));
    join_output_readers(readers);
    return fail(std::string(kMinecraftHandOverFailed));
  }
  // Sent only after the hand-over, so a game that never received its session is not announced as
  // started.
  send_service_event(context.events, context.waker, GameStarted{static_cast<uint32_t>(game.pid())});
  return end_of_session(context, inputs, game, readers, log.get(), java, true);
}

// The companion client reads its session from standard input only when its command line says
// so; without the flag the session stays with the launcher.
bool asks_for_session(const ProcessCommand& command) {
  // The match is on the whole argument: "--session-stdin" counts, "--session-stdin=1" does not.
  return std::ranges::find(command.args, kSessionStdinArgument) != command.args.end();
}

// The companion client's counterpart of java_road. The launcher object prepares both the runtime
// and the command, so this function adds the session, the bridge and the log around them.
Result<std::string> norvale_road(const WorkerContext& context, const JobInputs& inputs) {
  const Instance& instance = inputs.instance;
  const LaunchRequest& request = inputs.request;
  NorvaleLauncher& norvale = *context.options.norvale;
  // The last argument is true for an install-only job, which returns right after this call without
  // needing an account.
  VANTOR_TRY(NorvaleClient client,
             norvale.launch_norvale_client(context.data_dir, instance, request, context.cancel,
                                           context.progress, !inputs.launch));
  if (!inputs.launch) return std::string(kNorvaleInstalled);

  emit_stage(context, std::string(kConnectingAccount));
  VANTOR_TRY(LaunchSession session, refresh_session(context, request));
  VANTOR_TRY(platform::UniqueFd log, open_session_log(context, instance));
  VANTOR_TRY_VOID(
      platform::write_fd_all(log.get(), norvale_header(session.player_name, client.runtime_path)));
  client.command.set_env("NORVALE_API_DISCOVERY", session.discovery_url);
  // `bridge` is a local that lives until this function returns, so the transport stays up for the
  // whole session. Letting it go earlier would leave the client with the address of a bridge that
  // no longer exists.
  VANTOR_TRY(std::unique_ptr<RelayBridge> bridge,
             add_error_context(norvale.start_relay_bridge(), "Start the secure Friends transport"));
  client.command.set_env("VANTOR_NORVALE_WSS_BRIDGE", bridge->environment_value());
  if (session.warning)
    VANTOR_TRY_VOID(platform::write_fd_all(log.get(), warning_line(*session.warning)));

  const launcher_state::Preferences& preferences = request.preferences;
  // The command gets the runtime path where the Java road passes its Java path. Its error is
  // returned without a prefix.
  VANTOR_TRY_VOID(run_custom_command(preferences.pre_launch, launch_settings_of(preferences),
                                     hook_instance(instance), context.data_dir, client.runtime_path,
                                     log.get(), *context.cancel));
  // Read like every other cancelled step, not in words of its own.
  VANTOR_TRY_VOID(check_cancel(context));

  ProcessCommand& command = client.command;
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::StreamMode::Pipe;
  VANTOR_TRY(platform::Child game, add_error_context(start_process(command), "Start Norvale"));
  VANTOR_TRY(OutputReaders readers, capture_game_output(game, log.get(), session.local_token));
  // Three cases: no flag, so the input is closed; flag but no usable pipe, which is an error; flag
  // and pipe, so the session payload is written. Unlike the Java road, this one sends the payload
  // bytes rather than a framed token.
  if (!asks_for_session(command)) {
    // Its input still ends, so a client that reads it anyway is not left waiting.
    game.stdin_pipe().reset();
  } else if (!game.stdin_pipe().valid()) {
    game.terminate_group(std::chrono::milliseconds(0));
    join_output_readers(readers);
    return fail(std::string(kNorvaleNoSessionInput));
  } else if (!hand_over_session_bytes(session.session_payload.reveal(),
                                      std::move(game.stdin_pipe()))) {
    game.terminate_group(std::chrono::milliseconds(0));
    join_output_readers(readers);
    return fail(std::string(kNorvaleHandOverFailed));
  }
  send_service_event(context.events, context.waker, GameStarted{static_cast<uint32_t>(game.pid())});
  // A failure returns from here as it is. A normal end drops the shared message in favour of the
  // client's own.
  VANTOR_TRY(std::string message,
             end_of_session(context, inputs, game, readers, log.get(), client.runtime_path, false));
  (void)message;
  return std::string(kNorvaleExitedNormally);
}

}  // namespace

Status GameService::start_install_or_launch(const Instance& instance, const LaunchRequest& request,
                                            bool launch, UiWaker waker) {
  // The namespace must be spelled out: inside the member, the plain name finds the member itself
  // and hides the free function.
  return service::start_install_or_launch(*this, instance, request, launch, std::move(waker));
}

std::string install_message(std::string_view version_id, Loader loader,
                            std::string_view loader_version, uint32_t java_major) {
  return fmt::format("Minecraft {} \u00b7 {} {} installed \u00b7 Java {} ready", version_id,
                     launcher_state::loader_name(loader),
                     loader == Loader::Vanilla ? std::string_view() : loader_version, java_major);
}

// The order of the tests decides. A success stays a success even if cancel was pressed late. Game
// failures and rollbacks stay failed under a cancel, so their text is not hidden as a mere
// cancellation. Any other error counts as cancelled when the flag is set: "timed out" becomes the
// cancel text, a colon and "timed out".
JobOutcome job_outcome(const Result<std::string>& result, bool cancelled) {
  if (result) return JobOutcome{JobOutcome::Kind::Succeeded, *result};
  const ErrorChain& error = result.error();
  if (error.kind() == ErrorKind::GameFailure || error.kind() == ErrorKind::Rollback)
    return JobOutcome{JobOutcome::Kind::Failed, error.full_text()};
  if (cancelled)
    return JobOutcome{JobOutcome::Kind::Cancelled,
                      fmt::format("{}: {}", kOperationCancelled, error.full_text())};
  return JobOutcome{JobOutcome::Kind::Failed, error.full_text()};
}

Result<std::string> run_install_and_launch(const WorkerContext& context, const JobInputs& inputs) {
  // The start function tests this too; repeating it here covers a caller that runs the worker
  // directly, and comes before any file is changed.
  if (inputs.launch && !inputs.request.account_session)
    return fail(std::string(kSignInBeforePlaying));
  // This comes before either road, because both must see the instance's files in a settled state,
  // and the receipt is only worth comparing once an interrupted update has been dealt with.
  VANTOR_TRY(const bool update_found, finish_interrupted_changes(context, inputs.instance));
  if (inputs.instance.runtime.is_norvale()) return norvale_road(context, inputs);
  // An update that was killed after its receipt was published never saved the record: the
  // game is installed for the release the files are. Only then, since a player may well have
  // chosen other versions for a pack instance since its last update.
  if (auto fix =
          update_found ? record_behind_receipt(context.data_dir, inputs.instance) : std::nullopt) {
    // The inputs are const, so a copy carries the corrected versions through this job. The UI's
    // record is corrected separately by the event.
    JobInputs followed = inputs;
    followed.instance.version = fix->version;
    followed.instance.loader = fix->loader;
    followed.instance.loader_version = fix->loader_version;
    // The event moves `fix` away, so it has to follow the three copies above. It is sent before
    // the install starts, so the record is corrected even if this job fails later.
    send_service_event(context.events, context.waker, RecordFollowsReceipt{std::move(*fix)});
    return java_road(context, followed);
  }
  return java_road(context, inputs);
}

// Returns true only when an interrupted update was found. Nothing left over and an interrupted
// install both give false, and a lock that cannot be taken is an error that stops the job.
Result<bool> finish_interrupted_changes(const WorkerContext& context, const Instance& instance) {
  const fs::path dir = paths::instance_dir(context.data_dir, instance.id);
  const content_install::ContentLeftovers seen = content_install::find_content_leftovers(dir);
  // Nothing of a content change is there: the usual case costs one listing.
  if (!seen.any()) return false;
  if (seen.update)
    emit_stage(context, std::string(kFinishingInterruptedUpdate));
  else if (seen.commit)
    emit_stage(context, std::string(kFinishingInterruptedInstall));
  // Taking the lock finishes or walks back what a dead holder left; a live holder is still
  // changing the files, and the game must not start on them.
  auto lock =
      content_install::ContentLock::acquire(dir, content_install::ContentLockForm::Adoption);
  if (!lock) return fail(std::move(lock.error()).context(std::string(kCannotPlayHalfChanged)));
  // `seen` was filled before the lock was taken, so it still tells what was found after the
  // recovery has cleared it. The lock object ends with this function and does not cover the game's
  // run.
  return seen.update;
}

std::optional<launcher_state::InstanceRecordFix> record_behind_receipt(const fs::path& data_dir,
                                                                       const Instance& instance) {
  // There are two layers: the outer test catches a receipt that could not be read, the inner one a
  // receipt with nothing to offer. Either way there is no fix, and the job goes on with the record
  // as it is.
  auto fix = modpack::record_from_receipt(data_dir, instance.id);
  if (!fix || !*fix) return std::nullopt;
  // All three fields must agree for the record to count as current. A receipt for 1.21.4 against a
  // record for 1.21.1 gives a fix even when the loader and its version match.
  if ((*fix)->version == instance.version && (*fix)->loader == instance.loader &&
      (*fix)->loader_version == instance.loader_version)
    return std::nullopt;
  return std::move(**fix);
}

// Turns every way the job can end, exceptions included, into an outcome. An exception that left
// the thread's body would end the whole process, and the UI would never get its JobFinished.
JobOutcome run_install_launch_worker(const WorkerContext& context, const JobInputs& inputs) {
  try {
    Result<std::string> result = run_install_and_launch(context, inputs);
    // The flag is read after the job has ended, so a cancel that arrives during the last step
    // still counts if that step failed.
    return job_outcome(result, context.cancel && context.cancel->is_cancelled());
  } catch (const std::exception& e) {
    return JobOutcome{JobOutcome::Kind::Failed,
                      fmt::format(fmt::runtime(kWorkerPanicked), e.what())};
  } catch (...) {
    return JobOutcome{JobOutcome::Kind::Failed,
                      fmt::format(fmt::runtime(kWorkerPanicked), kUnknownPanic)};
  }
}

// Both arguments are taken by value, so the thread owns them whatever the UI does to the instance
// meanwhile. JobFinished is sent after the work has returned, once for each job.
void install_launch_thread(WorkerContext context, JobInputs inputs) {
  JobOutcome outcome = run_install_launch_worker(context, inputs);
  send_service_event(context.events, context.waker, JobFinished{std::move(outcome)});
}

// Runs on the UI thread and does no slow work itself. All refusals come before the first change to
// the service, so a refused request leaves the previous job's state on view.
Status start_install_or_launch(GameService& service, const Instance& instance,
                               const LaunchRequest& request, bool launch, UiWaker waker) {
  if (service.job_active()) return fail(std::string(kJobActive));
  if (instance.loader != Loader::Vanilla && instance.loader_version.empty())
    return fail(fmt::format(
        "Choose a {} loader version in Edit instance before installing or launching this profile.",
        launcher_state::loader_name(instance.loader)));
  // Called just for its verdict: an instance that yields no build name is refused now instead of
  // inside the worker.
  VANTOR_TRY_VOID(minecraft::installation_build_name(instance));
  VANTOR_TRY_VOID(validate_launch_settings(launch_settings_of(request.preferences)));
  if (launch && !request.account_session) return fail(std::string(kSignInBeforePlaying));

  // Kept to put back if the thread cannot start: a refused start changes nothing.
  SharedCancelFlag previous_cancel = service.cancel;
  std::optional<GameJob> previous_job = service.job;
  // The history is moved rather than copied. A moved-from deque has unspecified contents, which is
  // why it is still cleared below.
  std::deque<ProgressEvent> previous_history = std::move(service.progress_history);

  // A new flag rather than a reset one: the old flag may already be set, and others may still hold
  // it. It must be replaced before the context is built, or the worker would listen to the old
  // flag while the UI cancels the new one.
  service.cancel = make_cancel_flag();
  service.progress_history.clear();
  const uint64_t previous_events = std::exchange(service.progress_events, 0);
  const std::string status(launch ? kPreparingMinecraft : kStartingInstallation);
  // Filled by position in the order GameJob declares its fields; the two zeros are `done` and
  // `total`. The same status text serves as the first progress event, so the UI has something to
  // show before the worker reports.
  service.job = GameJob{instance.version,
                        instance.loader_version,
                        status,
                        stage_event(status),
                        instance.id,
                        0,
                        0,
                        launch,
                        instance.loader,
                        JobState::Preparing};

  // Looked up here because the version list belongs to the UI thread. No match is not an error:
  // the worker loads the manifest itself.
  std::optional<VersionEntry> entry;
  for (const VersionEntry& candidate : service.version_list) {
    if (candidate.id == instance.version) {
      entry = candidate;
      break;
    }
  }
  WakerHandle handle{std::move(waker)};
  WorkerContext context{
      service.data_dir(), service.cancel, make_progress_sink(service.events, handle),
      service.events,     handle,         service.options()};
  JobInputs inputs{std::move(entry), instance, request, launch};
  const bool started = service.start_thread(
      "", [context = std::move(context), inputs = std::move(inputs)]() mutable {
        install_launch_thread(std::move(context), std::move(inputs));
      });
  if (!started) {
    // All four values changed above go back together. Restoring only some would pair the old job
    // with the new flag or a wrong event count.
    service.cancel = std::move(previous_cancel);
    service.job = std::move(previous_job);
    service.progress_history = std::move(previous_history);
    service.progress_events = previous_events;
    return fail(std::string(kCannotStartJob));
  }
  return {};
}

}  // namespace vantor::game::service
