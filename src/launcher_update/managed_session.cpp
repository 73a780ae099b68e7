/*
 * Passes messages between a launcher and its supervisor as files in the session directory, where
 * the presence of a name is the whole message and no content is written or read.
 */
#include "launcher_update/managed_session.h"

#include <cerrno>
#include <fcntl.h>

#include <cstdio>

#include "platform/files.h"

namespace vantor::launcher_update {

bool was_launcher_recovered(const std::filesystem::path& session_dir) {
  return platform::is_real_file(session_dir / kRecoveredMarker);
}

namespace {
Status create_marker(const std::filesystem::path& session_dir, std::string_view name) {
  const std::filesystem::path marker = session_dir / name;
  // Without `O_EXCL`, a marker that exists already is no error: it is opened again and emptied, so
  // repeating a request succeeds. With `O_NONBLOCK`, a FIFO of that name without a reader makes
  // the open fail instead of wait.
  auto fd = platform::open_nofollow(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
  if (!fd) return fail(std::move(fd.error()).context(format_context("Create {}", marker.string())));
  return {};
}
}  // namespace

Status create_ready_marker(const std::filesystem::path& session_dir) {
  return create_marker(session_dir, kReadyMarker);
}

Status request_launcher_restart(const std::filesystem::path& session_dir) {
  return create_marker(session_dir, kRestartMarker);
}

void report_managed_startup(const std::filesystem::path& session_dir) {
  if (Status created = create_ready_marker(session_dir); !created) {
    const std::string line =
        "Could not report launcher startup: " + created.error().full_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace vantor::launcher_update
