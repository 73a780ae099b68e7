/*
 * Hashes, checks and copies launcher executables, reading them through a fixed 64 KiB buffer.
 * Checking goes from cheap to costly: kind, then size, then the digest of the whole content.
 * Copying fills a temporary and gives it the destination's name as the last step, so a failed copy
 * leaves an existing destination as it was.
 */
#include "launcher_update/launcher_executable.h"

#include <fcntl.h>

#include <array>
#include <system_error>

#include "game/download/verified_download.h"
#include "launcher_update/version_records.h"
#include "platform/files.h"

namespace vantor::launcher_update {

namespace {
constexpr size_t kCopyBufferBytes = 64 * 1024;
}  // namespace

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  // `O_NONBLOCK` keeps the open from waiting for a writer when the path is a FIFO.
  auto fd = platform::open_nofollow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(std::move(fd.error()).context(format_context("Open {}", path.string())));
  auto digest = game::download::RunningDigest::start(game::download::DigestKind::Sha256);
  std::array<char, kCopyBufferBytes> buffer;
  FileDigest out;
  while (true) {
    VANTOR_TRY(size_t n, platform::read_fd_some(fd->get(), buffer));
    if (n == 0) break;
    game::download::update_digest(digest, std::span<const char>(buffer.data(), n));
    // Counts the bytes that were hashed, not the length the file system reports, so a caller can
    // compare the two.
    out.size += n;
  }
  out.sha256 = game::download::finish_digest_hex(digest);
  return out;
}

Status verify_launcher_executable(const std::filesystem::path& path, const Payload& payload) {
  std::error_code error;
  // Looks at the path itself and not at what a link points to; otherwise a link to a regular file
  // would pass. A missing file ends in a system error here or at `file_size`, so callers may pass
  // a path that does not exist yet.
  const auto kind = std::filesystem::symlink_status(path, error).type();
  if (error) return fail_os(error.value());
  if (kind == std::filesystem::file_type::directory || kind == std::filesystem::file_type::symlink)
    return fail("Launcher executable is not a regular file");
  const uint64_t length = std::filesystem::file_size(path, error);
  if (error) return fail_os(error.value());
  if (length != payload.size) return fail("Launcher executable has the wrong size");
  VANTOR_TRY(FileDigest digest, sha256_file(path));
  // The size is compared again because the file may have grown or shrunk between `file_size` and
  // the read.
  if (digest.size != length || digest.sha256 != payload.sha256)
    return fail("Launcher executable checksum did not match");
  return {};
}

Status make_launcher_executable(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error) return fail_os(error.value());
  return {};
}

Status publish_launcher_executable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination, bool replace) {
  if (!destination.has_parent_path()) return fail("Launcher destination has no directory");
  const std::filesystem::path dir = destination.parent_path();
  VANTOR_TRY_VOID(platform::create_dirs(dir));
  // Created in the destination's own directory because a rename cannot cross file systems.
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, kLauncherTempPrefix));
  VANTOR_TRY(platform::UniqueFd in, platform::open_nofollow(source, O_RDONLY | O_NONBLOCK));
  std::array<char, kCopyBufferBytes> buffer;
  while (true) {
    VANTOR_TRY(size_t n, platform::read_fd_some(in.get(), buffer));
    if (n == 0) break;
    VANTOR_TRY_VOID(temp.write_all(std::string_view(buffer.data(), n)));
  }
  // Content is flushed and the mode set while the file still has its temporary name, so nobody
  // finds an incomplete or non-executable file under the final one.
  VANTOR_TRY_VOID(temp.sync());
  VANTOR_TRY_VOID(make_launcher_executable(temp.path()));
  if (replace) return platform::placed(temp.persist(destination));
  return platform::placed(temp.persist_noclobber(destination));
}

}  // namespace vantor::launcher_update
