#include "launcher_state/workflows/file_work.h"

#include "game/instance_files/storage.h"
#include "game/modpack/instance_provider.h"
#include "launcher_state/paths.h"
#include "platform/file_inspection.h"

namespace vantor::launcher_state::workflows {

namespace {

constexpr std::string_view kCompanionUnverifiable =
    "Companion builds cannot be verified in this version";

class BuiltInFileWork final : public InstanceFileWork {
 public:
  PackSummary summarize_pack(const game::modpack::PreparedPack&) override { return {}; }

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
  Status copy_instance(const fs::path&, InstanceId, InstanceId, bool, const CancelFlag&,
                       const game::ProgressSink&) override {
    return fail("Copying instance files is not part of this version");
  }
  Status start_instance_export(const ExportRequest&, const CancelFlag&,
                               const game::ProgressSink&) override {
    return fail("Instance archives are not part of this version");
  }
  Status run_pack_import(const ImportRequest&, const CancelFlag&,
                         const game::ProgressSink&) override {
    return fail("Pack imports are not part of this version");
  }
  Result<InstanceProvider> read_instance_provider(const fs::path&, InstanceId) override {
    return fail("Instance provider markers cannot be read in this version");
  }
  Status publish_instance_provider(const fs::path& data_dir, InstanceId id,
                                   InstanceProvider provider) override {
    return game::modpack::publish_instance_provider(data_dir, id, provider);
  }
  Result<std::optional<game::norvale::Build>> read_norvale_instance_build(
      const fs::path& data_dir, InstanceId id) override {
    VANTOR_TRY(const platform::PathKind kind,
               platform::inspect_path(instance_dir(data_dir, id) /
                                      std::string(game::instance_files::kNorvaleBuildFileName)));
    if (kind == platform::PathKind::Absent) return std::optional<game::norvale::Build>();
    return fail(std::string(kCompanionUnverifiable));
  }
  Status write_norvale_instance_build(const fs::path&, const Instance& record) override {
    if (!record.runtime.is_norvale()) return {};
    return fail(std::string(kCompanionUnverifiable));
  }
};

}  // namespace

std::shared_ptr<InstanceFileWork> default_instance_file_work() {
  return std::make_shared<BuiltInFileWork>();
}

}  // namespace vantor::launcher_state::workflows
