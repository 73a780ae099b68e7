/*
 * Unpacks a native-library archive with libzip in a single pass over its entries. Each entry's
 * name and file type are checked first, then the skip rules apply, and only what remains is
 * created under the destination and counted towards the size cap. The first problem ends the whole
 * extraction with an error, and files written by earlier entries stay on disk, since nothing here
 * removes them. libzip handles are held by smart pointers, so every early return releases them.
 */
#include "game/minecraft/natives_extract.h"

#include <zip.h>

#include <memory>
#include <string_view>
#include <system_error>

#include "launcher_state/store/paths.h"
#include "platform/file_metadata.h"
#include "platform/files.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunkBytes = 64 * 1024;
constexpr uint32_t kUnixFileTypeMask = 0xF000;
constexpr uint32_t kUnixSymbolicLink = 0xA000;
constexpr std::string_view kManifestDir = "META-INF";

// zip_discard closes the archive without writing anything back, which suits a handle opened
// read-only.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

ErrorChain zip_error_of(zip_error_t* error) {
  return ErrorChain::of_kind(ErrorKind::Archive, zip_error_strerror(error));
}

ErrorChain archive_error(zip_t* archive) { return zip_error_of(zip_get_error(archive)); }

// No root, no drive prefix, no NUL, and no ".." that climbs above the archive's top.
bool is_enclosed_name(std::string_view name) {
  // Both slash kinds count as separators here, whatever the host platform, so a backslash path is
  // judged the same way everywhere.
  if (name.empty()) return true;  // refused later by the relative-path check
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  // Depth below the archive's top: "a/../b" goes 1, 0, 1 and passes, while "a/../../b" reaches -1
  // and is refused. Empty parts and "." leave it unchanged.
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// `name` has its trailing slashes removed, so the directory entry "META-INF/" matches by equality
// and "META-INF/x" by prefix, while "META-INFO/x" is kept. Exclusions are plain, case-sensitive
// prefixes compared with `raw`, because a prefix such as "foo/" must still match the directory
// entry "foo/" itself.
bool is_skipped(std::string_view name, std::string_view raw,
                const std::vector<std::string>& exclude) {
  if (name == kManifestDir || name.starts_with(std::string(kManifestDir) + "/")) return true;
  for (const std::string& prefix : exclude) {
    if (raw.starts_with(prefix)) return true;
  }
  return false;
}

// Copies the entry, refusing data past its declared size whatever the archive claims.
Status copy_entry(zip_t* archive, zip_uint64_t index, uint64_t declared, const fs::path& target) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(archive_error(archive));
  VANTOR_TRY(platform::UniqueFd out, platform::create_file_for_writing(target));
  std::string buffer(kCopyChunkBytes, '\0');
  uint64_t written = 0;
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(zip_error_of(zip_file_get_error(entry.get())));
    if (n == 0) break;
    // `written` never exceeds `declared`, so the subtraction cannot wrap. The test comes before
    // the write, so the surplus chunk never reaches the disk.
    if (static_cast<uint64_t>(n) > declared - written) {
      return fail("Native ZIP entry exceeds its declared size");
    }
    written += static_cast<uint64_t>(n);
    VANTOR_TRY_VOID(
        platform::write_fd_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> extract_natives(const fs::path& archive_path,
                                                 const fs::path& destination,
                                                 const std::vector<std::string>& exclude) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    // No archive handle exists to ask for the error, so one is built from the code. Its message
    // must be read before zip_error_fini releases it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ErrorChain chain = zip_error_of(&error);
    zip_error_fini(&error);
    return fail(std::move(chain));
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(archive_error(archive.get()));

  std::vector<std::string> names;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0) {
      return fail(archive_error(archive.get()));
    }
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      return fail(ErrorChain::of_kind(ErrorKind::Archive, "Native ZIP entry without name or size"));
    }
    const std::string_view raw(st.name);
    if (!is_enclosed_name(raw)) return fail("Unsafe native ZIP entry: " + quoted_text(raw));
    std::string_view trimmed = raw;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::string name(trimmed);
    VANTOR_TRY(fs::path target, launcher_state::join_relative_path(destination, name));

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) != 0) {
      return fail(archive_error(archive.get()));
    }
    // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF masked with 0xF000
    // gives 0xA000, a link. This runs before the skip rules, so a link under an excluded prefix
    // still fails the archive.
    if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink) {
      return fail("Native ZIP contains a symbolic link");
    }

    if (is_skipped(name, raw, exclude)) continue;
    if (raw.ends_with('/') || raw.ends_with('\\')) {
      VANTOR_TRY_VOID(platform::create_dirs(target));
      continue;
    }
    // Compared before adding, so a huge declared size cannot wrap the total back under the cap.
    // Skipped entries and directories never get here and cost nothing.
    if (st.size > UINT64_MAX - total) return fail("Native ZIP size overflow");
    total += st.size;
    if (total > kMaxNativeArchiveBytes) return fail("Native archive is too large");
    if (!target.has_parent_path()) return fail("Missing ZIP entry parent");
    VANTOR_TRY_VOID(platform::create_dirs(target.parent_path()));
    VANTOR_TRY_VOID(copy_entry(archive.get(), i, st.size, target));
    names.push_back(name);
  }
  return names;
}

}  // namespace vantor::game::minecraft
