/*
 * Reads a settings file in stages: inspect the path, open it, check the open descriptor, then read
 * up to the limit. A missing file is a normal empty result, while each failure carries the path in
 * its message.
 */
#include "launcher_state/settings_file.h"

#include "platform/file_inspection.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

// Absent passes, so the check also suits a target that has yet to be created.
Status check_workspace_target(const fs::path& path) {
  VANTOR_TRY(platform::PathKind kind,
             add_formatted_error_context(platform::inspect_path(path), "Cannot inspect {}", path));
  if (kind == platform::PathKind::Absent || kind == platform::PathKind::RegularFile) return {};
  return fail(format_context("Workspace path {} is not a regular file", path));
}

Result<std::optional<std::string>> read_settings_file(const fs::path& path) {
  VANTOR_TRY_VOID(check_workspace_target(path));
  VANTOR_TRY(auto fd,
             add_formatted_error_context(platform::open_for_reading(path), "Cannot open {}", path));
  // Also covers a file that vanished after the inspection above, which therefore counts as missing
  // and not as an error.
  if (!fd) return std::optional<std::string>();
  // The path may have changed since it was inspected; the open file is what counts.
  VANTOR_TRY(bool regular, add_formatted_error_context(platform::is_regular_file_fd(fd->get()),
                                                       "Cannot inspect {}", path));
  if (!regular) return fail(format_context("Workspace path {} is not a regular file", path));
  VANTOR_TRY(auto read,
             add_formatted_error_context(platform::read_fd_capped(fd->get(), kWorkspaceLimitBytes),
                                         "Cannot read {}", path));
  // Refused whole instead of returning the first 32 MiB, since a cut-off document would look like
  // a damaged one.
  if (read.too_large)
    return fail(
        format_context("Settings file {} exceeds the {} MiB limit", path, kWorkspaceLimitMiB));
  return std::optional<std::string>(std::move(read.bytes));
}

}  // namespace vantor::launcher_state
