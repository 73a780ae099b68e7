/*
 * Turns a path the user picked into a PreparedPack, choosing the reader by the file's lower-cased
 * extension. A .vantor path is handed straight to the instance archive reader, while a .mrpack
 * passes a type and size check, is copied in chunks and is then validated from the copy.
 * Cancellation is checked on entry, before the copy and after each chunk. The directory holding
 * the copy is moved into the validator along with the path inside it.
 */
#include "game/modpack/selected_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/ascii.h"
#include "game/ftb/plan_pack.h"
#include "game/modpack/modrinth_packs.h"
#include "game/modpack/pack_validation.h"
#include "game/vantor/inspection.h"
#include "platform/files.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

namespace {

// The text after the last "." of the last component; none for ".." or a leading-dot-only name.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == ".." || name == ".") return {};
  // Only the last dot counts: "a.b.mrpack" gives "mrpack". A trailing dot, as in "pack.", gives an
  // empty extension, since substr may start at the end of the string.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

void remove_stale_pack_copies() {
  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return;
  platform::remove_stale_temporaries(temp_root, kMrpackTempPrefix, platform::TempKind::Directory);
  platform::remove_stale_temporaries(temp_root, instance_archive::kInspectionTempPrefix,
                                     platform::TempKind::Directory);
  platform::remove_stale_temporaries(temp_root, ftb::kFtbPlanTempPrefix,
                                     platform::TempKind::Directory);
}

Result<PreparedPack> inspect_selected_modpack(const fs::path& path, const SharedCancelFlag& cancel,
                                              const ProgressSink& progress,
                                              const norvale::TrustKeys& keys) {
  VANTOR_TRY_VOID(check_cancelled(cancel));
  const std::string ext = ascii_lower(extension_of(path));
  if (ext == "vantor")
    return instance_archive::inspect_instance_archive(path, cancel, progress, keys);
  if (ext != "mrpack") return fail("Choose a .mrpack archive");
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(ErrorChain::last_os_error().context("Inspect selected modpack"));
  // lstat does not follow links, so a symbolic link is refused here even when it points to a
  // regular file. A file of exactly 2147483648 bytes still passes.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxSelectedPackBytes)
    return fail("Selected modpack must be a regular file of at most 2 GiB");
  // From here on this size serves only as the progress total; the loop counts the bytes itself,
  // because the file can grow after the check.
  const uint64_t size_seen = static_cast<uint64_t>(st.st_size);

  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return fail_os(ec.value());
  platform::remove_stale_temporaries(temp_root, kMrpackTempPrefix, platform::TempKind::Directory);
  VANTOR_TRY(platform::TempDir temp,
             platform::TempDir::create(temp_root, kMrpackTempPrefix, kMrpackTempDirMode));
  const fs::path copy_path = temp.path() / kMrpackFileName;
  // The checked name is opened without following a link swapped in since.
  VANTOR_TRY(platform::UniqueFd in, platform::open_nofollow(path, O_RDONLY | O_NONBLOCK));
  VANTOR_TRY(platform::UniqueFd out, platform::open_nofollow(copy_path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  VANTOR_TRY_VOID(check_cancelled(cancel));
  const std::string detail = lossy_utf8(path.filename().string());
  std::vector<char> buffer(kSelectedPackCopyChunk);
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    // Tested before the write, so the copy on disk never exceeds the limit.
    if (copied > kMaxSelectedPackBytes) return fail("Modpack archive exceeds the 2 GiB limit");
    VANTOR_TRY_VOID(platform::write_fd_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))));
    send_progress(progress, set_event_detail(progress_transfer_event("Reading .mrpack archive…", copied, size_seen), detail));
    VANTOR_TRY_VOID(check_cancelled(cancel));
  }
  // Flushed and closed before validation, so a write error that surfaces late fails here rather
  // than as a damaged archive.
  VANTOR_TRY_VOID(platform::fsync_fd(out.get()));
  out.reset();
  send_progress(progress,
                set_event_detail(progress_stage_event("Validating .mrpack manifest and archive", 0, 0), detail));
  // copy_path is a value of its own, so it stays usable after temp is moved.
  return validate_mrpack_archive(std::move(temp), copy_path, std::nullopt, false, cancel);
}

}  // namespace vantor::game::modpack
