/*
 * Copies regular files through a descriptor, into an open file, a new named file or a temporary
 * one, and syncs the last two before reporting success.
 */
#include "game/content_install/file_copy.h"

#include <cerrno>
#include <vector>

#include "platform/file_handles.h"
#include "platform/file_inspection.h"

namespace vantor::game::content_install {

namespace {
constexpr size_t kCopyBlockBytes = 256 * 1024;
}  // namespace

Status copy_file_contents(const std::filesystem::path& source, int destination_fd) {
  VANTOR_TRY(auto fd, platform::open_for_reading(source));
  if (!fd) return fail_os(ENOENT);
  // Asked of the open descriptor, so the answer holds for the very file that is read below.
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  std::vector<char> buffer(kCopyBlockBytes);
  for (;;) {
    VANTOR_TRY(size_t n, platform::read_fd_some(fd->get(), buffer));
    // Zero bytes is the end of the file, so an empty source succeeds without a write.
    if (n == 0) return {};
    VANTOR_TRY_VOID(platform::write_fd_all(destination_fd, std::string_view(buffer.data(), n)));
  }
}

Status copy_to_new_file(const std::filesystem::path& source,
                        const std::filesystem::path& destination) {
  VANTOR_TRY(platform::UniqueFd out, platform::create_new_file(destination));
  Status copied = copy_file_contents(source, out.get());
  if (copied) copied = platform::fsync_fd(out.get());
  // Only a file created above gets here, so an existing destination is not removed. The error of
  // the copy is returned, not that of the clean-up.
  if (!copied) {
    out.reset();
    (void)platform::remove_file(destination);
  }
  return copied;
}

Result<platform::TempFile> copy_to_temp_file(const std::filesystem::path& source,
                                             const std::filesystem::path& dir,
                                             std::string_view prefix) {
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, prefix));
  // An early return drops temp, which deletes the partial copy.
  VANTOR_TRY_VOID(copy_file_contents(source, temp.fd()));
  VANTOR_TRY_VOID(temp.sync());
  return temp;
}

}  // namespace vantor::game::content_install
