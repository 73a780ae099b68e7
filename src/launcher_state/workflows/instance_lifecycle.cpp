/*
 * Starts the copy, remove, export, import and companion build changes of instances. Each start_
 * function reports the outcome of its prepare_ function as the status message. The prepare_
 * function checks the guards, copies what the job needs out of LauncherState and hands a callback
 * to start_instance_operation. The callback works only on those copies and the shared file work,
 * never on LauncherState, and describes its result as an OperationEvent. Operations that add an
 * instance also keep a pending record on disk while their files are written.
 */
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/text.h"
#include "game/instance_archive/export.h"
#include "game/instance_files/storage.h"
#include "launcher_state/instance_operation.h"
#include "launcher_state/instance_reservation.h"
#include "launcher_state/pending_instances.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workflows/instance_operations.h"
#include "launcher_state/workspace_model.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::launcher_state {

namespace {

using workflows::ExportRequest;
using workflows::ImportRequest;
using workflows::InstanceFileWork;

constexpr std::string_view kInvalidCopyName = "Enter a valid name for the copy";
constexpr std::string_view kInvalidImportName = "Enter a valid name for the imported instance";
constexpr std::string_view kChooseArchive = "Choose an .vantor archive destination";
constexpr std::string_view kNoReviewedPack = "Prepare and review a pack before installing";
constexpr std::string_view kJavaInstance = "This instance uses Java Edition";
constexpr std::string_view kCopyFtbMismatch =
    "The FTB provider metadata is inconsistent; repair the source metadata before copying";
constexpr std::string_view kExportFtbMismatch =
    "The FTB provider metadata is inconsistent; repair it before exporting";
constexpr std::string_view kRuntimeMismatch =
    "The source runtime metadata does not match its profile";
constexpr std::string_view kSourceVanished =
    "The source disappeared before copying; no profile was published";
constexpr std::string_view kDeleteFailed =
    "Could not delete all instance files. The profile was kept so you can retry";
constexpr std::string_view kDeletingStage = "Deleting instance files\u2026";

// What every operation that writes instance files needs: the data directory and the file work.
struct Storage {
  fs::path data_dir;
  std::shared_ptr<InstanceFileWork> files;
};

// Copies the data directory and shares the file work, so a callback can hold both without reaching
// back into the state. Fails when either service is absent.
Result<Storage> storage_of(const LauncherState& state) {
  if (!state.game_service || !state.instance_files) return fail(std::string(kStorageUnavailable));
  return Storage{state.game_service->data_dir(), state.instance_files};
}

// Returns a copy, so a job keeps its value even if the map changes while the job runs. An id
// without an entry gives nullopt, which callers can tell from a stored default.
template <class V>
std::optional<V> entry_of(const InstanceMap<V>& map, InstanceId id) {
  if (auto it = map.find(id); it != map.end()) return it->second;
  return std::nullopt;
}

// Two missing builds match, a build on one side only does not, and two builds must be equal. A
// Java record therefore matches a folder without a build record, and fails against one that has
// it.
bool same_runtime(const Runtime& record, const std::optional<game::norvale::Build>& on_disk) {
  const game::norvale::Build* build = record.build();
  if (!build || !on_disk) return !build && !on_disk;
  return *build == *on_disk;
}

// Everything a copy needs, held by value. The id in record is provisional until run_copy has
// inspected the storage, while source keeps the id being copied from.
struct CopyJob {
  Storage storage;
  Instance record;
  InstanceId source = 0;
  std::optional<InstanceSettings> settings;
  std::string notes;
  std::optional<InstanceProvider> provider;
  std::string group;
  bool include_worlds = false;
  std::set<InstanceId> listed;
};

// The instance's record goes beside the instances before its folder is made, so a run killed
// once the folder is whole but before the workspace was saved leaves what the next start
// records; a failed operation takes it back.
Result<OperationEvent> with_pending_record(const fs::path& data_dir, InstanceAdded added,
                                           const std::function<Status()>& work) {
  // If the record cannot be written, the work never starts, so no folder appears without a record
  // beside it.
  VANTOR_TRY_VOID(write_pending_instance(data_dir, added));
  // The path travels with the event, so whoever handles the event can find the record. It is left
  // in place on success.
  added.pending_record = pending_instance_path(data_dir, added.record.id);
  // The work runs right here, before this function returns, which is why callers may pass lambdas
  // that capture their locals by reference.
  if (Status done = work(); !done) {
    ::unlink(added.pending_record.c_str());
    return fail(std::move(done.error()));
  }
  return OperationEvent(std::move(added));
}

Status copy_files(const CopyJob& job, InstanceProvider on_disk, InstanceProvider provider,
                  const CancelFlag& cancel, const game::ProgressSink& progress);

// Takes the job by value because it changes the id, while the callback holding the original is
// const.
Result<OperationEvent> run_copy(CopyJob job, const CancelFlag& cancel,
                                const game::ProgressSink& progress) {
  InstanceFileWork& files = *job.storage.files;
  const fs::path& data_dir = job.storage.data_dir;
  // Comes before the id is inspected, since a leftover folder would keep its id taken.
  files.remove_orphan_instance_folders(data_dir, job.listed);
  // The inspection may settle on another id than the one proposed. It must come before the record
  // is copied into added, or the pending record and the new folder would use different ids.
  VANTOR_TRY(job.record.id, files.inspect_instance_storage(data_dir, job.record.id, cancel));
  VANTOR_TRY(const InstanceProvider on_disk, files.read_instance_provider(data_dir, job.source));
  InstanceProvider provider = on_disk;
  // An FTB mark in the workspace wins over the disk; any other workspace provider only fills in
  // for Local on disk. So Modrinth in the workspace with Local on disk gives Modrinth, while Local
  // in the workspace with Modrinth on disk stays Modrinth. FTB on disk is kept in every case.
  if (job.provider == InstanceProvider::Ftb)
    provider = InstanceProvider::Ftb;
  else if (job.provider && on_disk == InstanceProvider::Local)
    provider = *job.provider;

  InstanceAdded added;
  added.record = job.record;
  added.provider = provider;
  added.group = job.group;
  added.settings = job.settings;
  if (!job.notes.empty()) added.notes = job.notes;
  return with_pending_record(data_dir, std::move(added),
                             [&] { return copy_files(job, on_disk, provider, cancel, progress); });
}

// Has two paths. A source with a game directory is copied in full; one without it only gets a new
// instance folder with metadata. All checks of the source come before the first write, so a
// refusal leaves no target folder.
Status copy_files(const CopyJob& job, InstanceProvider on_disk, InstanceProvider provider,
                  const CancelFlag& cancel, const game::ProgressSink& progress) {
  InstanceFileWork& files = *job.storage.files;
  const fs::path& data_dir = job.storage.data_dir;
  const fs::path source_game = instance_game_dir(data_dir, job.source);
  VANTOR_TRY(
      const platform::PathKind game_kind,
      add_error_context(platform::inspect_path(source_game), "Inspect source game directory"));
  const bool has_game = game_kind != platform::PathKind::Absent;
  // Absent is a valid state, but anything else that is not a directory is refused before the copy
  // begins.
  if (has_game && game_kind != platform::PathKind::Directory)
    return fail("Source game storage is not a real directory");
  // run_copy has already chosen FTB when the workspace says so. With game files present the disk
  // has to agree: workspace FTB and disk Local stops here, but passes when there is no game
  // directory.
  if (has_game && job.provider == InstanceProvider::Ftb && on_disk != InstanceProvider::Ftb)
    return fail(std::string(kCopyFtbMismatch));

  VANTOR_TRY(const std::optional<game::norvale::Build> build,
             files.read_norvale_instance_build(data_dir, job.source));
  // Skipped when there is neither a game directory nor a build record, as there is nothing on disk
  // to contradict the profile. A companion profile in that state can still be copied, and its
  // build is written below from the record.
  if ((has_game || build) && !same_runtime(job.record.runtime, build))
    return fail(std::string(kRuntimeMismatch));

  if (has_game) {
    VANTOR_TRY_VOID(files.copy_instance(data_dir, job.source, job.record.id, job.include_worlds,
                                        cancel, progress));
    // Checks the result and not just the returned status: without a target game directory the
    // operation fails, so no InstanceAdded event is produced.
    if (!platform::is_real_dir(instance_game_dir(data_dir, job.record.id)))
      return fail(std::string(kSourceVanished));
  } else {
    // This path does not call copy_instance, which otherwise receives the cancel flag, so
    // cancellation is checked here before anything is created.
    if (cancel.is_cancelled()) return fail_cancelled();
    const fs::path dir = instance_dir(data_dir, job.record.id);
    VANTOR_TRY_VOID(add_error_context(platform::create_dir(dir), "Reserve the copied profile"));
    // The folder must exist before its metadata is written, and the provider is published only if
    // the build record succeeded. On failure the folder stays, and the error names it so the user
    // can inspect it.
    Status metadata = files.write_norvale_instance_build(data_dir, job.record);
    if (metadata) metadata = files.publish_instance_provider(data_dir, job.record.id, provider);
    if (!metadata)
      return fail(
          std::move(metadata.error())
              .context(format_context(
                  "Partial copied profile metadata remains; inspect it before retrying: {}", dir)));
  }
  return {};
}

// Validates on the caller's side, so a bad name or group is reported at once and no operation
// starts. The disk is left to run_copy.
Status prepare_copy(LauncherState& state, InstanceId source, std::string_view name,
                    std::string_view group, bool include_worlds) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  VANTOR_TRY_VOID(game::instance_files::validate_group_name(group));
  // The name and version rules are checked on a scratch workspace holding only the source,
  // so that running out of ids is reported as such.
  const Instance* original = find_instance(state.workspace, source);
  if (!original) return fail(std::string(kInvalidCopyName));
  Workspace scratch = default_workspace();
  scratch.instances.push_back(*original);
  // The source is renumbered to 1 and the next id set to 2, so the scratch copy cannot run out of
  // ids even when the real workspace has.
  scratch.instances.back().id = 1;
  scratch.next_id = 2;
  const std::optional<InstanceId> scratch_id = prepare_instance_copy(scratch, 1, name);
  if (!scratch_id) return fail(std::string(kInvalidCopyName));
  CopyJob job;
  // Only the record's contents are kept from the scratch workspace; its id is replaced just below
  // by one from the real workspace.
  job.record = *find_instance(scratch, *scratch_id);
  const std::optional<InstanceId> id = take_fresh_instance_id(state.workspace);
  if (!id) return fail(std::string(kNoIdsLeft));
  job.record.id = *id;
  job.source = source;
  // These lookups use the source id, because the new instance has no entries of its own yet.
  // Missing notes become an empty string, while missing settings and provider stay nullopt.
  job.settings = entry_of(state.workspace.instance_settings, source);
  job.notes = entry_of(state.workspace.instance_notes, source).value_or("");
  job.provider = entry_of(state.workspace.instance_providers, source);
  // The group is trimmed into an owned string: the view belongs to the caller and the job may
  // outlive it.
  job.group = std::string(trim_white_space(group));
  job.include_worlds = include_worlds;
  // Captured now so that the orphan cleanup can compare folders with the workspace without reading
  // it from the callback.
  job.listed = listed_instance_ids(state.workspace);
  VANTOR_TRY(job.storage, storage_of(state));
  return start_instance_operation(
      state, "Copy instance", source, true, true,
      [job = std::move(job)](const CancelFlag& cancel, const game::ProgressSink& progress) {
        return run_copy(job, cancel, progress);
      });
}

// With delete_files false the callback touches no files and only reports the removal. With it
// true, the removal is reported only after the deletion succeeded, so a failed delete keeps the
// profile.
Status prepare_remove(LauncherState& state, InstanceId id, bool delete_files) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  if (!find_instance(state.workspace, id)) return fail(std::string(kInstanceMissing));
  VANTOR_TRY(Storage storage, storage_of(state));
  return start_instance_operation(
      state, delete_files ? "Delete instance" : "Remove instance", id, false, true,
      [storage = std::move(storage), id, delete_files](
          const CancelFlag&, const game::ProgressSink& progress) -> Result<OperationEvent> {
        // The cancel flag is ignored and the delete step takes none, so a deletion that has begun
        // is not stopped by a cancel request. It takes no progress sink either, hence the single
        // stage event sent beforehand.
        if (delete_files) {
          game::send_progress(progress,
                              game::progress_stage_event(std::string(kDeletingStage), 0, 0));
          VANTOR_TRY_VOID(add_error_context(
              storage.files->delete_instance_files(storage.data_dir, id), kDeleteFailed));
        }
        return OperationEvent(InstanceRemoved{id});
      });
}

// Checks the destination and takes a snapshot of the profile, so edits made while the archive is
// being written do not reach it.
Status prepare_export(LauncherState& state, InstanceId id, const fs::path& destination,
                      bool shareable) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  const Instance* instance = find_instance(state.workspace, id);
  if (!instance) return fail(std::string(kInstanceMissing));
  if (!game::instance_archive::is_archive_destination(destination))
    return fail(std::string(kChooseArchive));
  ExportRequest request;
  request.record = *instance;
  request.settings = entry_of(state.workspace.instance_settings, id);
  request.notes = entry_of(state.workspace.instance_notes, id).value_or("");
  request.group = instance_group(state.workspace, id);
  // An instance without a provider entry counts as Local, which also skips the FTB comparison in
  // the callback.
  request.provider =
      entry_of(state.workspace.instance_providers, id).value_or(InstanceProvider::Local);
  request.destination = destination;
  request.shareable = shareable;
  VANTOR_TRY(Storage storage, storage_of(state));
  request.data_dir = storage.data_dir;
  return start_instance_operation(
      state, "Export instance", id, true, true,
      [files = std::move(storage.files), request = std::move(request)](
          const CancelFlag& cancel, const game::ProgressSink& progress) -> Result<OperationEvent> {
        // Only an FTB claim is checked against the disk. If the instance folder is absent there is
        // no marker to compare and the export step decides; if it exists, a marker other than FTB
        // stops the export before it starts. This reads the disk, so it belongs in the callback.
        if (request.provider == InstanceProvider::Ftb) {
          VANTOR_TRY(const platform::PathKind kind,
                     platform::inspect_path(instance_dir(request.data_dir, request.record.id)));
          if (kind != platform::PathKind::Absent) {
            VANTOR_TRY(const InstanceProvider on_disk,
                       files->read_instance_provider(request.data_dir, request.record.id));
            if (on_disk != InstanceProvider::Ftb) return fail(std::string(kExportFtbMismatch));
          }
        }
        VANTOR_TRY_VOID(files->start_instance_export(request, cancel, progress));
        return OperationEvent(InstanceExported{request.destination});
      });
}

// Builds the new instance's record from the reviewed pack's summary, then has the callback settle
// the id and install the files. Name, loader and versions are checked first, on a scratch
// workspace, so a rejected import leaves the real one without a half-made instance.
Status prepare_import(LauncherState& state, std::string_view name, std::string_view group,
                      const std::set<std::string>& optional_files) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  VANTOR_TRY_VOID(game::instance_files::validate_group_name(group));
  // Holding a share keeps the pack alive for the whole import, even if the state moves on to
  // another prepared pack.
  const SharedPreparedPack pack = state.packs.prepared_pack;
  if (!pack || !state.instance_files) return fail(std::string(kNoReviewedPack));
  const workflows::PackSummary summary = state.instance_files->summarize_pack(*pack);

  Workspace scratch = default_workspace();
  scratch.next_id = state.workspace.next_id;
  const std::optional<InstanceId> scratch_id = add_instance_record(
      scratch, name, summary.loader, summary.minecraft_version, summary.loader_version);
  if (!scratch_id) return fail(std::string(kInvalidImportName));
  Instance record = *find_instance(scratch, *scratch_id);
  // The scratch id only served to find the record. The real id is drawn from the workspace, and
  // the callback may still replace it after inspecting the storage.
  const std::optional<InstanceId> id = take_fresh_instance_id(state.workspace);
  if (!id) return fail(std::string(kNoIdsLeft));
  record.id = *id;

  std::optional<InstanceSettings> settings;
  std::string notes;
  // Only a launcher archive carries a profile. For other packs the runtime stays as
  // add_instance_record made it, with no settings and empty notes.
  if (summary.profile) {
    record.runtime = summary.profile->runtime;
    settings = summary.profile->settings;
    // An archive from anywhere must not choose the program Play runs.
    if (settings) settings->java_path.reset();
    notes = summary.profile->notes;
  }
  // A profile's own provider comes first, then the FTB mark, then Modrinth. An archive whose
  // profile says Local therefore stays Local even if its snapshot is marked FTB.
  const InstanceProvider provider = summary.profile ? summary.profile->provider
                                    : summary.ftb   ? InstanceProvider::Ftb
                                                    : InstanceProvider::Modrinth;
  std::string trimmed_group(trim_white_space(group));
  VANTOR_TRY(Storage storage, storage_of(state));

  ImportRequest request;
  request.pack = pack;
  request.data_dir = storage.data_dir;
  // Copied from a set, so the names arrive sorted and without duplicates.
  request.optional_files.assign(optional_files.begin(), optional_files.end());
  // No instance id is passed because the instance does not exist yet. The callback moves its
  // captures out and is mutable for that reason, so it can be run only once.
  return start_instance_operation(
      state, "Import instance", std::nullopt, true, true,
      [files = std::move(storage.files), request = std::move(request), record = std::move(record),
       settings = std::move(settings), notes = std::move(notes), provider,
       group = std::move(trimmed_group), listed = listed_instance_ids(state.workspace)](
          const CancelFlag& cancel,
          const game::ProgressSink& progress) mutable -> Result<OperationEvent> {
        files->remove_orphan_instance_folders(request.data_dir, listed);
        // The id has to be final before it is copied into the request and before record is moved
        // into added. Otherwise the files would be installed under one id and the profile
        // published under another.
        VANTOR_TRY(record.id, files->inspect_instance_storage(request.data_dir, record.id, cancel));
        request.id = record.id;
        InstanceAdded added;
        added.record = std::move(record);
        added.provider = provider;
        added.group = std::move(group);
        added.settings = std::move(settings);
        if (!notes.empty()) added.notes = std::move(notes);
        // Tells the handler of the event that this instance used up the prepared pack; a copy
        // leaves the field alone.
        added.consumes_prepared_pack = true;
        return with_pending_record(request.data_dir, std::move(added), [&] {
          return files->run_pack_import(request, cancel, progress);
        });
      });
}

// Verifies the build before looking at the instance, then works on a copy of the record with the
// new runtime. The workspace's own record is not changed here: the new runtime leaves only through
// the RuntimeChanged event, after the disk write succeeded.
Status prepare_build_change(LauncherState& state, InstanceId id,
                            const game::norvale::Build& build) {
  VANTOR_TRY_VOID(check_file_operation_guards(state));
  VANTOR_TRY_VOID(verify_companion_build(build, state.norvale.get()));
  const Instance* instance = find_instance(state.workspace, id);
  if (!instance) return fail(std::string(kInstanceMissing));
  if (!instance->runtime.is_norvale()) return fail(std::string(kJavaInstance));
  Instance record = *instance;
  record.runtime = Runtime::norvale(build);
  VANTOR_TRY(Storage storage, storage_of(state));
  return start_instance_operation(
      state, "Change Norvale build", id, true, true,
      [storage = std::move(storage), record = std::move(record)](
          const CancelFlag& cancel, const game::ProgressSink&) -> Result<OperationEvent> {
        // The only point where a cancel is honoured, since neither step below takes the flag. The
        // storage is inspected before the write, so a failed inspection leaves the build record as
        // it was.
        if (cancel.is_cancelled()) return fail_cancelled();
        VANTOR_TRY_VOID(storage.files->inspect_runtime_storage(storage.data_dir, record.id));
        VANTOR_TRY_VOID(storage.files->write_norvale_instance_build(storage.data_dir, record));
        return OperationEvent(RuntimeChanged{record.id, record.runtime});
      });
}

}  // namespace

// Each prepare_ function calls this first. The order decides which message is shown when several
// conditions hold: a workspace that cannot be saved, then another file operation or creation, then
// a running game. For example, a read-only workspace with an active game reports read-only.
Status check_file_operation_guards(const LauncherState& state) {
  if (!state.save_sender) return fail(std::string(kReadOnlyWorkspace));
  if (state.creation_cancel || state.operation_worker || state.file_operation_active)
    return fail(std::string(kFileOperationsRunning));
  if (state.game_service && state.game_service->job_active())
    return fail(std::string(kActiveGameBlocksFiles));
  return {};
}

// The returned status covers only the start. Success means the copy was handed over, not that it
// finished; the same holds for the functions below.
Status start_copy_instance(LauncherState& state, InstanceId source, std::string_view name,
                           std::string_view group, bool include_worlds) {
  return set_status_message(state, prepare_copy(state, source, name, group, include_worlds));
}

Status start_remove_instance(LauncherState& state, InstanceId id, bool delete_files) {
  return set_status_message(state, prepare_remove(state, id, delete_files));
}

Status start_export_instance(LauncherState& state, InstanceId id, const fs::path& destination,
                             bool shareable) {
  return set_status_message(state, prepare_export(state, id, destination, shareable));
}

Status start_import_instance(LauncherState& state, std::string_view name, std::string_view group,
                             const std::set<std::string>& optional_files) {
  return set_status_message(state, prepare_import(state, name, group, optional_files));
}

Status start_norvale_build_change(LauncherState& state, InstanceId id,
                                  const game::norvale::Build& build) {
  return set_status_message(state, prepare_build_change(state, id, build));
}

}  // namespace vantor::launcher_state
