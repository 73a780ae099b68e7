/*
 * Writes the embedded source archive to a newly created file. A failed creation returns at once
 * and deletes nothing, since the path may hold someone else's file; later failures remove the file
 * made here.
 */
#include "game/ftb/source_export.h"

#include <string_view>

#include "game/ftb/engine_blocks.h"
#include "platform/file_handles.h"
#include "platform/files.h"

namespace vantor::game::ftb {

Status export_ftb_engine_source(const std::filesystem::path& path) {
  VANTOR_TRY(
      platform::UniqueFd file,
      add_formatted_error_context(platform::create_new_file(path),
                                  "Create source archive {} (must not already exist)", path));
  const auto archive = built_in_engine_source_archive();
  Status written = platform::write_fd_all(
      file.get(), std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
  // The flush runs only after a full write, and its failure also counts as a failed export.
  if (written) written = platform::fsync_fd(file.get());
  if (!written) {
    file.reset();
    (void)platform::remove_file(path);
    return add_error_context(std::move(written), "Write complete FTB engine source archive");
  }
  return {};
}

}  // namespace vantor::game::ftb
