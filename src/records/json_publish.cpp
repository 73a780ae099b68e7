/*
 * Writes the bytes to a temporary file and moves it over the target, through sync and persist when
 * flushing, otherwise through close, rename and keep.
 */
#include "records/json_publish.h"

#include "platform/files.h"

namespace vantor::records {

Result<platform::Persisted> publish_json(const std::filesystem::path& target,
                                         std::string_view bytes, std::string_view role_prefix,
                                         PublishOptions options) {
  std::filesystem::path dir = target.parent_path();
  // A bare name such as "a.json" has an empty parent path, so "." stands for the current
  // directory.
  if (dir.empty()) dir = ".";
  if (options.create_parent && !platform::is_real_dir(dir)) {
    VANTOR_TRY_VOID(platform::create_dirs(dir));
  }
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, role_prefix));
  VANTOR_TRY_VOID(temp.write_all(bytes));
  if (options.flush) {
    VANTOR_TRY_VOID(temp.sync());
    // persist() renames and then flushes the directory.
    return temp.persist(target);
  }
  temp.close();
  VANTOR_TRY_VOID(platform::rename_replace(temp.path(), target));
  // Reached only after the rename succeeded; a failed one returns earlier, before keep() is
  // called.
  temp.keep();
  return platform::Persisted{};
}

}  // namespace vantor::records
