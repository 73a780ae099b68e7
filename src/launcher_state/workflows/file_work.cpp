/*
 * Implements the file steps of instance operations by forwarding them to the instance-files,
 * archive, modpack and companion code. Most of the work here is translation: a pack is reduced to
 * the summary an import needs, and an export request is turned into an archive profile and
 * variant. The object keeps no state between calls except the shared build check, which the copy
 * and the companion build record calls borrow. Errors come back as values for the operation to
 * report.
 */
#include "launcher_state/workflows/file_work.h"

#include <set>

#include "game/instance_archive/export.h"
#include "game/instance_files/copy.h"
#include "game/instance_files/storage.h"
#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/selected_pack.h"
#include "game/norvale/instance_record.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/services.h"
#include "platform/file_inspection.h"

namespace vantor::launcher_state::workflows {

namespace {

// The operation's flag as the shared handle the Modrinth client takes; the worker owns the
// flag for longer than any call made with it.
SharedCancelFlag borrowed_flag(const CancelFlag& cancel) {
  // The aliasing constructor with an empty owner gives a handle that points at the flag but owns
  // nothing. Copies of it neither delete the flag nor keep it alive, so no callee may hold one
  // after its call returns. The const_cast is there only because the handle type takes a mutable
  // pointer.
  return SharedCancelFlag(std::shared_ptr<void>(), const_cast<CancelFlag*>(&cancel));
}

class BuiltInFileWork final : public InstanceFileWork {
 public:
  explicit BuiltInFileWork(std::shared_ptr<NorvaleBuildCheck> builds)
      : builds_(std::move(builds)) {}

  // Loader and versions come from the pack itself; the FTB mark and the profile exist only in its
  // snapshot.
  PackSummary summarize_pack(const game::modpack::PreparedPack& pack) override {
    PackSummary summary;
    summary.loader = pack.loader;
    summary.minecraft_version = pack.minecraft;
    summary.loader_version = pack.loader_version;
    // Without a snapshot, ftb stays false and profile stays empty, which makes prepare_import
    // record the provider as Modrinth.
    if (!pack.snapshot) return summary;
    summary.ftb = pack.snapshot->ftb_pack;
    if (const auto& origin = pack.snapshot->archive_profile) {
      const auto& profile = origin->profile;
      // A profile that names no runtime counts as Java. The provider is stored beside the profile
      // in the origin, not inside it.
      summary.profile = PackSummary::Profile{profile.runtime.value_or(Runtime::java()), profile.settings,
                                             profile.notes, origin->provider};
    }
    return summary;
  }

  Result<InstanceId> inspect_instance_storage(const fs::path& data_dir, InstanceId next_id,
                                              const CancelFlag& cancel) override {
    return game::instance_files::inspect_instance_storage(data_dir, next_id, cancel);
  }
  Status inspect_runtime_storage(const fs::path& data_dir, InstanceId id) override {
    return game::instance_files::inspect_runtime_storage(data_dir, id);
  }
  Status delete_instance_files(const fs::path& data_dir, InstanceId id) override {
    return game::instance_files::delete_instance_files(data_dir, id);
  }
  Status copy_instance(const fs::path& data_dir, InstanceId source, InstanceId target, bool include_worlds,
                       const CancelFlag& cancel, const game::ProgressSink& progress) override {
    // Takes the build check as well as the content store, because a copied companion instance has
    // a build record of its own. The raw pointer is valid for the call since builds_ holds a
    // share.
    return game::instance_files::copy_instance(data_dir, source, target, include_worlds, cancel, progress,
                                               *game::instance_archive::default_content_store(),
                                               builds_.get());
  }
  Status start_instance_export(const ExportRequest& request, const CancelFlag& cancel,
                               const game::ProgressSink& progress) override {
    // The profile holds the launcher-side data that the game folder does not: notes, group,
    // settings and provider. The instance record is passed separately.
    game::instance_archive::Profile profile;
    profile.name = request.record.name;
    profile.notes = request.notes;
    profile.group = request.group;
    profile.settings = request.settings;
    profile.provider = request.provider;
    // For example, shareable = true selects Metadata, while the default false selects Full.
    const auto variant = request.shareable ? game::instance_archive::ArchiveVariant::Metadata
                                           : game::instance_archive::ArchiveVariant::Full;
    VANTOR_TRY_VOID(game::instance_archive::start_instance_export(
        request.data_dir, request.record, std::move(profile), variant, request.destination, borrowed_flag(cancel),
        progress, game::instance_archive::default_export_services()));
    return {};
  }
  Status run_pack_import(const ImportRequest& request, const CancelFlag& cancel,
                         const game::ProgressSink& progress) override {
    // The pack is dereferenced below, so a null handle has to become an error first.
    if (!request.pack) return fail("Prepare and review a pack before installing");
    // The import takes a set, so the order given is dropped and duplicates collapse: {"b", "a",
    // "b"} becomes {"a", "b"}.
    const std::set<std::string> optional(request.optional_files.begin(), request.optional_files.end());
    return game::modpack::run_pack_import(*request.pack, request.data_dir, request.id, optional,
                                          borrowed_flag(cancel), progress);
  }
  Result<InstanceProvider> read_instance_provider(const fs::path& data_dir, InstanceId id) override {
    return game::modpack::read_instance_provider(data_dir, id);
  }
  Status publish_instance_provider(const fs::path& data_dir, InstanceId id,
                                   InstanceProvider provider) override {
    return game::modpack::publish_instance_provider(data_dir, id, provider);
  }
  Result<std::optional<game::norvale::Build>> read_norvale_instance_build(
      const fs::path& data_dir, InstanceId id) override {
    return game::norvale::read_norvale_instance_build(data_dir, id, builds_.get());
  }
  Status write_norvale_instance_build(const fs::path& data_dir, const Instance& record) override {
    return game::norvale::write_norvale_instance_build(data_dir, record, builds_.get());
  }
  void remove_orphan_instance_folders(const fs::path& data_dir,
                                      const std::set<InstanceId>& listed) override {
    game::instance_files::remove_orphan_instance_folders(data_dir, listed);
  }
  void remove_stale_pack_copies() override { game::modpack::remove_stale_pack_copies(); }

 private:
  // Shared so that the check lives as long as this object, because the calls above receive only a
  // raw pointer. It may be null, as the factory's default argument is.
  std::shared_ptr<NorvaleBuildCheck> builds_;
};

}  // namespace

std::shared_ptr<InstanceFileWork> default_instance_file_work(
    std::shared_ptr<NorvaleBuildCheck> builds) {
  return std::make_shared<BuiltInFileWork>(std::move(builds));
}

}  // namespace vantor::launcher_state::workflows
