#pragma once

// launcher_state/workflows/: the instance operations the pages start, run one at a time on a
// worker.

// What the instance operations need of the instance-files, modpack and companion code. The
// operations run their steps through this interface, so each step can be driven alone in
// tests and the real file work plugs in where it is built.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "game/transfers.h"
#include "launcher_state/store/pack_records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {
class NorvaleBuildCheck;
}

namespace vantor::launcher_state::workflows {

namespace fs = std::filesystem;

struct ExportRequest {
  fs::path data_dir;
  Instance record;
  std::optional<InstanceSettings> settings;
  std::string notes;
  std::string group;
  InstanceProvider provider = InstanceProvider::Local;
  fs::path destination;
  // The shareable metadata archive rather than the full backup.
  bool shareable = false;
};

struct ImportRequest {
  SharedPreparedPack pack;
  fs::path data_dir;
  InstanceId id = 0;
  // Optional files of the pack the user chose, in the order given.
  std::vector<std::string> optional_files;
};

// What an import needs to know of the reviewed pack before it starts.
struct PackSummary {
  Loader loader = Loader::Vanilla;
  std::string minecraft_version;
  std::string loader_version;
  bool ftb = false;
  // Present when the pack is one of the launcher's own instance archives.
  struct Profile {
    Runtime runtime;
    std::optional<InstanceSettings> settings;
    std::string notes;
    InstanceProvider provider = InstanceProvider::Local;
  };
  std::optional<Profile> profile;
};

class InstanceFileWork {
 public:
  virtual ~InstanceFileWork() = default;

  virtual PackSummary summarize_pack(const game::modpack::PreparedPack& pack) = 0;

  virtual Result<InstanceId> inspect_instance_storage(const fs::path& data_dir, InstanceId next_id,
                                                      const CancelFlag& cancel) = 0;
  virtual Status inspect_runtime_storage(const fs::path& data_dir, InstanceId id) = 0;
  virtual Status delete_instance_files(const fs::path& data_dir, InstanceId id) = 0;
  virtual Status copy_instance(const fs::path& data_dir, InstanceId source, InstanceId target,
                               bool include_worlds, const CancelFlag& cancel,
                               const game::ProgressSink& progress) = 0;
  virtual Status start_instance_export(const ExportRequest& request, const CancelFlag& cancel,
                                       const game::ProgressSink& progress) = 0;
  virtual Status run_pack_import(const ImportRequest& request, const CancelFlag& cancel,
                                 const game::ProgressSink& progress) = 0;

  // The provider marker on disk.
  virtual Result<InstanceProvider> read_instance_provider(const fs::path& data_dir,
                                                          InstanceId id) = 0;
  virtual Status publish_instance_provider(const fs::path& data_dir, InstanceId id,
                                           InstanceProvider provider) = 0;
  // None when the instance has no companion build record.
  virtual Result<std::optional<game::norvale::Build>> read_norvale_instance_build(
      const fs::path& data_dir, InstanceId id) = 0;
  virtual Status write_norvale_instance_build(const fs::path& data_dir, const Instance& record) = 0;

  // What crashed operations left, which nothing else ever removes; best effort. Instance
  // folders that no instance in `listed` owns and that hold nothing but unused staging (they
  // would keep their ids taken):
  virtual void remove_orphan_instance_folders(const fs::path& data_dir,
                                              const std::set<InstanceId>& listed) = 0;
  // and the pack copies of inspections in the temporary folder.
  virtual void remove_stale_pack_copies() = 0;
};

// The file work of this build. Companion build records are checked with `builds` (the keys
// built into the launcher when null).
std::shared_ptr<InstanceFileWork> default_instance_file_work(
    std::shared_ptr<NorvaleBuildCheck> builds = nullptr);

}  // namespace vantor::launcher_state::workflows
