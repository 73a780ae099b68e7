#include "game/java/runtime_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <zip.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/files.h"

namespace vantor::game::java {

namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyChunkBytes = 64 * 1024;
// Only these modes are ever given to extracted files: no set-id, sticky or shared-write bits.
constexpr int kExecutableFileMode = 0755;
constexpr int kPlainFileMode = 0644;
constexpr unsigned kUnixFileTypeMask = 0170000;
constexpr unsigned kUnixSymlinkType = 0120000;

struct PendingLink {
  fs::path path;
  std::string target;
  bool hard = false;
};

bool is_valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

bool has_unsafe_characters(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find(':') != std::string_view::npos ||
         (!s.empty() && s.front() == '/');
}

// Splits at slashes; empty parts (doubled or trailing slashes) are no components.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

ErrorChain archive_error(std::string text) {
  return ErrorChain::of_kind(ErrorKind::Archive, std::move(text));
}

Status check_limits(uint64_t index, uint64_t& total, uint64_t size) {
  if (size > UINT64_MAX - total) return fail("Runtime archive size overflow");
  total += size;
  if (index >= kMaxRuntimeArchiveEntries || total > kMaxRuntimeArchiveUnpackedBytes)
    return fail("Runtime archive exceeds extraction safety limits");
  return {};
}

// Creates every missing directory of `rel` below `root`, one component at a time, and
// refuses anything in the way that is not a real directory. No link exists yet while
// entries are written, so none can lead a later entry outside.
Status create_entry_dirs(const fs::path& root, const fs::path& rel) {
  fs::path current = root;
  for (const fs::path& part : rel) {
    current /= part;
    auto status = platform::file_status(current, /*follow_links=*/false);
    if (!status) {
      if (status.error().os_code() != ENOENT) return fail(std::move(status.error()));
      auto made = platform::create_dir(current);
      if (!made && !platform::is_real_dir(current)) return made;
      continue;
    }
    if (status->kind != platform::FileKind::Directory) return fail_os(ENOTDIR);
  }
  return {};
}

// Reads the next chunk of an entry's content; 0 at its end.
using ChunkReader = std::function<Result<size_t>(char* buffer, size_t size)>;

constexpr std::string_view kEntryTooLarge =
    "Runtime archive entry is larger than its declared size";

// Writes one regular file as new, never more bytes than the archive declared for it.
Status write_entry_file(const fs::path& root, const fs::path& rel, uint64_t declared,
                        bool executable, const ChunkReader& read) {
  VANTOR_TRY_VOID(create_entry_dirs(root, rel.parent_path()));
  VANTOR_TRY(platform::UniqueFd fd,
             platform::open_nofollow(root / rel, O_WRONLY | O_CREAT | O_EXCL,
                                     executable ? kExecutableFileMode : kPlainFileMode));
  std::vector<char> buffer(kCopyChunkBytes);
  uint64_t written = 0;
  while (true) {
    VANTOR_TRY(size_t n, read(buffer.data(), buffer.size()));
    if (n == 0) break;
    if (n > declared - written) return fail(std::string(kEntryTooLarge));
    VANTOR_TRY_VOID(platform::write_fd_all(fd.get(), std::string_view(buffer.data(), n)));
    written += n;
  }
  return {};
}

// Walks `rel` below the canonical destination, creating what is missing; each step must stay
// inside the destination, whatever links it passes through.
Result<fs::path> prepare_link_parent(const fs::path& root, const fs::path& rel) {
  fs::path current = root;
  for (const fs::path& part : rel) {
    fs::path next = current / part;
    if (platform::path_absent(next)) {
      auto made = platform::create_dir(next);
      if (!made && !platform::is_dir_following(next)) return fail(std::move(made.error()));
    }
    VANTOR_TRY(fs::path canonical, platform::canonical_path(next));
    if (!platform::path_within(canonical, root))
      return fail("Runtime archive link parent escapes extraction directory");
    current = std::move(canonical);
  }
  return current;
}

Status create_pending_links(const CancelFlag& cancel, const fs::path& destination,
                            const std::vector<PendingLink>& links) {
  VANTOR_TRY(fs::path root, platform::canonical_path(destination));
  for (const PendingLink& link : links) {
    if (cancel.is_cancelled()) return fail_cancelled();
    if (link.path.empty() || !link.path.has_filename()) return fail("Runtime link has no parent");
    VANTOR_TRY(fs::path parent, prepare_link_parent(root, link.path.parent_path()));
    VANTOR_TRY(fs::path resolved, check_runtime_link(link.path, link.target, link.hard));
    const fs::path where = parent / link.path.filename();
    if (!link.hard) {
      // Linux links have no file or directory kind; the text is stored as the archive gave it.
      VANTOR_TRY_VOID(platform::create_symlink(link.target, where));
      continue;
    }
    VANTOR_TRY(fs::path source, platform::canonical_path(root / resolved));
    if (!platform::path_within(source, root) || !platform::is_real_file(source))
      return fail("Unsafe runtime archive hard link");
    VANTOR_TRY_VOID(platform::create_hard_link(source, where));
  }
  for (const PendingLink& link : links) {
    auto canonical = platform::canonical_path(root / link.path);
    if (!canonical)
      return fail(std::move(canonical.error())
                      .context("Runtime archive contains a dangling or cyclic link"));
    if (!platform::path_within(*canonical, root))
      return fail("Runtime archive link escapes extraction directory");
  }
  return {};
}

// ---- ZIP ------------------------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

ErrorChain zip_archive_error(zip_t* z) { return archive_error(zip_strerror(z)); }

Status extract_zip(const CancelFlag& cancel, const fs::path& archive, const fs::path& destination) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(
      zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ErrorChain e = archive_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  std::vector<PendingLink> links;
  uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    if (cancel.is_cancelled()) return fail_cancelled();
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(zip_archive_error(za.get()));
    const std::string_view name(raw_name);
    VANTOR_TRY(fs::path rel, check_runtime_archive_path(name));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return fail(zip_archive_error(za.get()));
    VANTOR_TRY_VOID(check_limits(index, total, st.size));

    if (name.ends_with('/')) {
      VANTOR_TRY_VOID(create_entry_dirs(destination, rel));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) != 0)
      return fail(zip_archive_error(za.get()));
    const unsigned unix_mode = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
    const bool is_link =
        opsys == ZIP_OPSYS_UNIX && (unix_mode & kUnixFileTypeMask) == kUnixSymlinkType;
    if (is_link && st.size > kMaxZipLinkTargetBytes)
      return fail("Runtime archive link target is too long");

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), index, 0));
    if (!file) return fail(zip_archive_error(za.get()));
    ChunkReader read = [&](char* buffer, size_t size) -> Result<size_t> {
      zip_int64_t n = zip_fread(file.get(), buffer, size);
      if (n < 0) return fail(archive_error(zip_file_strerror(file.get())));
      return static_cast<size_t>(n);
    };
    if (is_link) {
      std::string target;
      char buffer[4096];
      while (true) {
        VANTOR_TRY(size_t n, read(buffer, sizeof buffer));
        if (n == 0) break;
        if (target.size() + n > st.size) return fail(std::string(kEntryTooLarge));
        target.append(buffer, n);
      }
      VANTOR_TRY_VOID(check_runtime_link(rel, target, /*hard=*/false));
      links.push_back(PendingLink{std::move(rel), std::move(target), false});
      continue;
    }
    const bool executable = (unix_mode & 0111) != 0;
    VANTOR_TRY_VOID(write_entry_file(destination, rel, st.size, executable, read));
  }
  return create_pending_links(cancel, destination, links);
}

// ---- tar.gz ---------------------------------------------------------------------------

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

ErrorChain libarchive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  if (int code = archive_errno(a); !text && code > 0) return ErrorChain::os(code);
  return archive_error(text ? text : "Cannot read the archive");
}

Status extract_tar_gz(const CancelFlag& cancel, const fs::path& archive,
                      const fs::path& destination) {
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) return fail(archive_error("Cannot create an archive reader"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(archive, O_RDONLY));
  if (archive_read_open_fd(a.get(), fd.get(), kTarReadBufferBytes) != ARCHIVE_OK)
    return fail(libarchive_error(a.get()));

  std::vector<PendingLink> links;
  uint64_t total = 0;
  for (uint64_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(libarchive_error(a.get()));
    if (cancel.is_cancelled()) return fail_cancelled();

    const char* raw_path = archive_entry_pathname(entry);
    if (!raw_path) raw_path = archive_entry_pathname_utf8(entry);
    if (!raw_path) return fail("Non-UTF-8 runtime archive path");
    const std::string_view path(raw_path);
    VANTOR_TRY(fs::path rel, check_runtime_archive_path(path));
    const la_int64_t header_size = archive_entry_size(entry);
    VANTOR_TRY_VOID(
        check_limits(index, total, header_size > 0 ? static_cast<uint64_t>(header_size) : 0));

    const char* hard_target = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hard_target || type == AE_IFLNK) {
      const char* target = hard_target ? hard_target : archive_entry_symlink(entry);
      if (!target || !*target) return fail("Runtime archive link has no target");
      VANTOR_TRY_VOID(check_runtime_link(rel, target, hard_target != nullptr));
      links.push_back(PendingLink{std::move(rel), target, hard_target != nullptr});
      continue;
    }
    if (type == AE_IFDIR) {
      VANTOR_TRY_VOID(create_entry_dirs(destination, rel));
      continue;
    }
    if (type != AE_IFREG || archive_entry_sparse_count(entry) > 0)
      return fail(format_context("Unsupported special file in runtime archive: {}", path));
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    ChunkReader read = [&](char* buffer, size_t size) -> Result<size_t> {
      la_ssize_t n = archive_read_data(a.get(), buffer, size);
      if (n < 0) return fail(libarchive_error(a.get()));
      return static_cast<size_t>(n);
    };
    VANTOR_TRY_VOID(write_entry_file(destination, rel,
                                     header_size > 0 ? static_cast<uint64_t>(header_size) : 0,
                                     executable, read));
  }
  return create_pending_links(cancel, destination, links);
}

}  // namespace

Result<fs::path> check_runtime_archive_path(std::string_view name) {
  if (!is_valid_utf8(name)) return fail("Non-UTF-8 runtime archive path");
  const auto unsafe = [&] { return fail(format_context("Unsafe runtime archive path: {}", name)); };
  if (has_unsafe_characters(name)) return unsafe();
  fs::path out;
  for (std::string_view part : components(name)) {
    if (part == ".") continue;
    if (part == "..") return unsafe();
    out /= fs::path(part);
  }
  return out;
}

Result<fs::path> check_runtime_link(const fs::path& link_path, std::string_view target, bool hard) {
  if (!is_valid_utf8(target)) return fail("Non-UTF-8 runtime link target");
  if (has_unsafe_characters(target))
    return fail(format_context("Unsafe runtime link target: {}", target));
  std::vector<fs::path> parts;
  if (!hard)
    for (const fs::path& p : link_path.parent_path()) parts.push_back(p);
  for (std::string_view part : components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return fail("Runtime archive link escapes extraction directory");
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  fs::path out;
  for (const fs::path& p : parts) out /= p;
  return out;
}

Status extract_runtime_archive(const CancelFlag& cancel, const fs::path& archive,
                               const fs::path& destination, bool is_zip) {
  return is_zip ? extract_zip(cancel, archive, destination)
                : extract_tar_gz(cancel, archive, destination);
}

}  // namespace vantor::game::java
