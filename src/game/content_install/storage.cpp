/*
 * Resolves the directories that hold an instance's content, and finds and hashes the files in
 * them. Each level below the data directory goes through content_subdirectory, which inspects a
 * path before using or creating it, so levels are walked from the top down. An empty optional
 * means absent and passes straight up through the callers, while an error means the wrong kind of
 * thing is there or a call failed. No state is kept, so an answer holds only for the moment of its
 * inspection.
 */
#include "game/content_install/storage.h"

#include <array>
#include <cerrno>
#include <span>
#include <string>

#include "game/download/verified_download.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::content_install {

using platform::PathKind;

namespace {

std::string must_be_regular(const fs::path& path) {
  return "Content must be a regular file: " + display_path(path);
}

}  // namespace

Result<std::optional<fs::path>> locate_content_storage(const fs::path& data_dir,
                                                       uint64_t instance_id, bool create) {
  VANTOR_TRY(PathKind kind, platform::inspect_path(data_dir));
  if (kind == PathKind::Absent) {
    if (!create) return std::optional<fs::path>();
    VANTOR_TRY_VOID(platform::create_dirs(data_dir));
  } else if (kind != PathKind::Directory) {
    return fail("Content storage must be a real directory");
  }
  // Resolved only after the check above, since a canonical path no longer shows whether data_dir
  // itself was a link.
  VANTOR_TRY(fs::path canonical, platform::canonical_path(data_dir));
  VANTOR_TRY(auto instances, content_subdirectory(canonical, "instances", create));
  if (!instances) return std::optional<fs::path>();
  return content_subdirectory(*instances, std::to_string(instance_id), create);
}

// The retry after EEXIST passes `create` as false, so it recurses at most once; if the directory
// has vanished again by then, the result is empty even though creation was asked for.
Result<std::optional<fs::path>> content_subdirectory(const fs::path& parent, std::string_view name,
                                                     bool create) {
  fs::path path = parent / name;
  VANTOR_TRY(PathKind kind, platform::inspect_path(path));
  switch (kind) {
    case PathKind::Absent: {
      if (!create) return std::optional<fs::path>();
      auto made = platform::create_dir(path);
      // Another thread may have made it meanwhile; what is there now is checked again.
      if (!made && made.error().os_code() == EEXIST) return content_subdirectory(parent, name, false);
      if (!made) return fail(std::move(made.error()));
      return std::optional<fs::path>(std::move(path));
    }
    case PathKind::Directory:
      return std::optional<fs::path>(std::move(path));
    default:
      return fail("Expected a real content directory: " + display_path(path));
  }
}

Result<std::optional<fs::path>> content_directory(const fs::path& storage, ContentKind kind,
                                                  bool create) {
  VANTOR_TRY(auto game, content_subdirectory(storage, "game", create));
  if (!game) return std::optional<fs::path>();
  return content_subdirectory(*game, content_kind_folder(kind), create);
}

Result<bool> regular_file_exists(const fs::path& path) {
  VANTOR_TRY(PathKind kind, platform::inspect_path(path));
  switch (kind) {
    case PathKind::Absent:
      return false;
    case PathKind::RegularFile:
      return true;
    default:
      // A FIFO or device is refused too: reading one as content would hang or never end.
      return fail(must_be_regular(path));
  }
}

Result<std::string> hash_file_descriptor(int fd) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  std::vector<char> buffer(download::kHashChunkBytes);
  for (;;) {
    VANTOR_TRY(size_t n, platform::read_fd_some(fd, std::span(buffer)));
    if (n == 0) break;
    // A read may fill only part of the buffer; the bytes past n are left over from earlier chunks
    // and must stay out of the digest.
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  // Empty, yet not an error, when the digest could not start or finish; otherwise 128 digits.
  return download::finish_digest_hex(digest);
}

Result<std::string> hash_managed_file(const fs::path& path) {
  auto missing = [&] { return fail("Content file is missing: " + display_path(path)); };
  VANTOR_TRY(bool present, regular_file_exists(path));
  if (!present) return missing();
  // The path is inspected before the open because opening a FIFO can block, and the descriptor
  // again after it because the path may have been replaced in between.
  VANTOR_TRY(auto fd, platform::open_for_reading(path));
  if (!fd) return missing();
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(must_be_regular(path));
  return hash_file_descriptor(fd->get());
}

Result<std::optional<ManagedFileLocation>> locate_managed_file(const fs::path& storage,
                                                               const InstalledContent& entry) {
  // Must come before the joins below: an absolute filename would replace the folder in operator/.
  VANTOR_TRY_VOID(check_content_filename(entry.filename, entry.kind));
  VANTOR_TRY(auto folder, content_directory(storage, entry.kind, false));
  if (!folder) return std::optional<ManagedFileLocation>();
  fs::path active = *folder / entry.filename;
  fs::path disabled = *folder / (entry.filename + ".disabled");
  VANTOR_TRY(bool has_active, regular_file_exists(active));
  // Both names are inspected before either is chosen, so a directory or link at "a.jar.disabled"
  // fails the lookup even when "a.jar" is a regular file.
  VANTOR_TRY(bool has_disabled, regular_file_exists(disabled));
  if (has_active && has_disabled)
    return fail("Both enabled and disabled copies exist for " + entry.filename);
  if (has_active) return std::optional(ManagedFileLocation{std::move(active), true});
  if (has_disabled) return std::optional(ManagedFileLocation{std::move(disabled), false});
  return std::optional<ManagedFileLocation>();
}

}  // namespace vantor::game::content_install
