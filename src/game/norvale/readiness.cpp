/*
 * Decides readiness through a chain of checks that stops at the first failure, ordered so that
 * each step can rely on the one before: the pinned build gives the directory, the directory gives
 * the receipt, and the receipt gives the list of files to look for.
 */
#include "game/norvale/readiness.h"

#include "game/norvale/build_install.h"
#include "game/norvale/instance_record.h"
#include "game/norvale/metadata.h"
#include "game/norvale_bridge/native_build.h"
#include "game/norvale_lumwing/mixin.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"
#include "platform/files.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;

bool check_norvale_installation_ready(const fs::path& data_dir,
                                      const launcher_state::Instance& instance) {
  const Build* build = instance.runtime.build();
  if (!build || !launcher_state::join_safe_path(build->version)) return false;
  const fs::path build_dir = norvale_build_dir(data_dir, *build);
  // The receipt's digests were checked when the build was installed; here the files only have
  // to be still there.
  auto receipt = read_norvale_json<Receipt>(build_dir / std::string(kReceiptFileName));
  // A receipt that is missing, over 8 MiB or unparsable stops here, before its file list is used.
  if (!receipt || !receipt_matches_build(*receipt, *build)) return false;
  for (const auto& [name, digest] : receipt->files) {
    // Names come from the receipt on disk, so one that cannot be joined below the build directory
    // counts as not ready.
    auto path = launcher_state::join_relative_path(build_dir, name);
    if (!path || !platform::is_real_file(*path)) return false;
  }
  if (!platform::is_regular_following(build_dir / std::string(kPreparedMarkerPath))) return false;
  if (!is_norvale_instance(data_dir, instance.id)) return false;
  return norvale_bridge::read_native_build_record(data_dir, instance.id, *build,
                                                  norvale_lumwing::lumwing_mixin_fingerprint());
}

}  // namespace vantor::game::norvale
