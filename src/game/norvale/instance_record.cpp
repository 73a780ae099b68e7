/*
 * Keeps an instance's copy of its build in a file in the instance directory, and checks the
 * build's signature on the way in and out. The readers load the record first and verify it after;
 * the writers verify the build in memory and then hand over to publish_norvale_instance_build,
 * which does no check itself. Each pair of overloads differs in who verifies: key lists, or a
 * NorvaleBuildCheck object.
 */
#include "game/norvale/instance_record.h"

#include <system_error>

#include "game/instance_files/storage.h"
#include "game/norvale/metadata.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/store/services.h"
#include "platform/files.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;

namespace {

fs::path record_path(const fs::path& data_dir, uint64_t id) {
  return launcher_state::instance_dir(data_dir, id) /
         std::string(instance_files::kNorvaleBuildFileName);
}

}  // namespace

bool is_norvale_instance(const fs::path& data_dir, uint64_t id) {
  return instance_files::is_norvale_instance(data_dir, id);
}

// The record as read, unchecked; nothing when no file is at the path.
Result<std::optional<Build>> read_unchecked(const fs::path& data_dir, uint64_t id) {
  const fs::path path = record_path(data_dir, id);
  std::error_code ec;
  // A missing file leaves the error code clear and gives false, so only a real failure of the
  // query becomes an error.
  const bool exists = fs::exists(path, ec);
  if (ec) return fail_os(ec.value());
  if (!exists) return std::optional<Build>();
  VANTOR_TRY(Build build, read_norvale_json<Build>(path));
  return std::optional<Build>(std::move(build));
}

Result<std::optional<Build>> read_norvale_instance_build(const fs::path& data_dir, uint64_t id,
                                                         const TrustKeys& keys) {
  VANTOR_TRY(std::optional<Build> build, read_unchecked(data_dir, id));
  if (build) VANTOR_TRY_VOID(verify_norvale_build_signature(*build, keys));
  return build;
}

Result<std::optional<Build>> read_norvale_instance_build(
    const fs::path& data_dir, uint64_t id, launcher_state::NorvaleBuildCheck* builds) {
  // With two arguments only the overload whose keys default to the built-in lists fits, so this is
  // no recursion.
  if (!builds) return read_norvale_instance_build(data_dir, id);
  VANTOR_TRY(std::optional<Build> build, read_unchecked(data_dir, id));
  if (build) VANTOR_TRY_VOID(builds->verify_norvale_build_signature(*build));
  return build;
}

Status write_norvale_instance_build(const fs::path& data_dir,
                                    const launcher_state::Instance& record,
                                    launcher_state::NorvaleBuildCheck* builds) {
  // As in the reader, the two-argument call resolves to the key-list overload.
  if (!builds) return write_norvale_instance_build(data_dir, record);
  const Build* build = record.runtime.build();
  // Without a build there is nothing to record; a file already on disk is left as it is.
  if (!build) return {};
  VANTOR_TRY_VOID(builds->verify_norvale_build_signature(*build));
  return publish_norvale_instance_build(data_dir, record);
}

Status write_norvale_instance_build(const fs::path& data_dir,
                                    const launcher_state::Instance& record, const TrustKeys& keys) {
  const Build* build = record.runtime.build();
  if (!build) return {};
  VANTOR_TRY_VOID(verify_norvale_build_signature(*build, keys));
  return publish_norvale_instance_build(data_dir, record);
}

Status publish_norvale_instance_build(const fs::path& data_dir,
                                      const launcher_state::Instance& record) {
  const Build* build = record.runtime.build();
  if (!build) return {};
  // If the directory cannot be made, no record is written.
  VANTOR_TRY_VOID(platform::create_dirs(launcher_state::instance_game_dir(data_dir, record.id)));
  return write_metadata_atomically(record_path(data_dir, record.id), *build);
}

}  // namespace vantor::game::norvale
