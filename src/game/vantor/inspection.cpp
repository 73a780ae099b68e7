/*
 * Turns a chosen archive into a prepared pack by way of a temporary copy. The copy's entries are
 * scanned first, then the index is read, parsed and validated, and then the embedded records are
 * matched to entries and hashed. What the scan collects is only a claim; an entry number reaches
 * the resulting map after its bytes match the record. One buffer serves the copying, the index and
 * the hashing in turn, and the cancel flag is polled inside each of those loops. The temporary
 * directory belongs to inspect_instance_archive until it moves into the pack.
 */
#include "game/vantor/inspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/verified_download.h"
#include "game/modpack/archive_pack.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/zip_guard.h"
#include "game/vantor/archive_rules.h"
#include "platform/files.h"

namespace vantor::game::instance_archive {

namespace fs = std::filesystem;

namespace {

// For entries written on Unix, the upper 16 bits of the external attributes hold the file mode,
// and this mask selects its type bits.
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixRegular = 0x8000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint8_t kUnixHost = 3;

// What the ZIP says about an entry: its number and its expanded size, neither proven until
// verify_embedded_file has read the data.
struct DeclaredEntry {
  uint64_t entry = 0;
  uint64_t size = 0;
};

// A read of the guarded ZIP after the flag was set reports the pack importer's own words;
// the archive reader says "Operation cancelled" for every cancellation.
template <class T>
Result<T> zip_result(Result<T> result, const SharedCancelFlag& cancel) {
  if (!result && cancel && cancel->is_cancelled()) return fail_cancelled();
  return result;
}

Status copy_chosen_file(const fs::path& chosen, const struct stat& seen, const fs::path& copy_path,
                        const SharedCancelFlag& cancel, const ProgressSink& progress, std::vector<char>& buffer) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name now leads to a FIFO; it does
  // not change how a regular file is read.
  VANTOR_TRY(platform::UniqueFd in, platform::open_nofollow(chosen, O_RDONLY | O_NONBLOCK));
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return fail_errno();
  // The name may have been swapped for a link, FIFO or another file since it was checked.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    return fail("Selected instance archive must be a regular file of at most 16 GiB");
  // O_EXCL makes an existing file at this path an error instead of overwriting it, and 0600 limits
  // the copy to its owner.
  VANTOR_TRY(platform::UniqueFd out, platform::open_nofollow(copy_path, O_WRONLY | O_CREAT | O_EXCL, 0600));
  VANTOR_TRY_VOID(check_cancelled(cancel));
  // The size seen before opening serves progress only. The limit below is tested on the bytes
  // really read, so a file that grows meanwhile is still stopped.
  const uint64_t total = static_cast<uint64_t>(seen.st_size);
  uint64_t copied = 0;
  for (;;) {
    VANTOR_TRY(size_t n, platform::read_fd_some(in.get(), std::span<char>(buffer)));
    if (n == 0) break;
    copied += n;
    if (copied > kMaxArchiveFileBytes) return fail("Instance archive exceeds the 16 GiB limit");
    VANTOR_TRY_VOID(platform::write_fd_all(out.get(), std::string_view(buffer.data(), n)));
    send_progress(progress, progress_transfer_event("Reading instance archive", copied, total));
    VANTOR_TRY_VOID(check_cancelled(cancel));
  }
  // A write error that the system had delayed can surface here, before the copy is read back.
  VANTOR_TRY_VOID(platform::fsync_fd(out.get()));
  return {};
}

// The index is unset until its entry is found. The embedded map is keyed by the path without
// "files/", the form that the records use.
struct ScannedEntries {
  std::optional<uint64_t> index;
  std::map<std::string, DeclaredEntry> embedded;
};

// Works on entry metadata alone and opens no entry, so names, types and declared sizes are settled
// before any content is read.
Result<ScannedEntries> scan_entries(const modpack::BoundedZip& zip, const SharedCancelFlag& cancel) {
  ScannedEntries out;
  std::set<std::string> names;
  uint64_t expanded = 0;
  for (uint64_t i = 0; i < zip.entry_count(); ++i) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(modpack::ZipEntryInfo info, zip_result(zip.entry(i), cancel));
    // Directory names end in a slash. Dropping it makes "files/a" and "files/a/" the same name, so
    // a file and a directory cannot share one.
    std::string_view trimmed = info.name;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    VANTOR_TRY_VOID(modpack::validate_archive_relative_path(trimmed));
    // Lower-casing makes "files/Mods/a.jar" collide with "files/mods/a.jar". It also means that
    // the index entry can be met only once.
    if (!names.insert(modpack::unicode_lower(trimmed)).second)
      return fail("Duplicate or case-colliding instance ZIP entry");
    if (info.host_system == kUnixHost && info.external_attributes != 0) {
      // Attributes of 0xA1FF0000 give 0xA000, a symlink, and are refused. Type 0 passes, as the
      // mode then states no type.
      const uint32_t type = (info.external_attributes >> 16) & kUnixTypeMask;
      if (type != 0 && type != kUnixRegular && type != kUnixDirectory)
        return fail("Instance archive cannot contain symlinks or special files");
    }
    if (info.name.ends_with('/')) {
      // "files/" has lost its slash and no longer starts with the prefix, hence the separate
      // comparison. Directories are checked but not recorded.
      if (trimmed != "files" && !trimmed.starts_with(kArchiveFilesPrefix))
        return fail("Unexpected instance ZIP directory");
      continue;
    }
    // Testing the single size first keeps the sum from wrapping: it grows by at most 2 GiB before
    // the total is tested.
    if (info.size > kMaxArchiveEntryBytes) return fail("Instance ZIP exceeds expanded size limits");
    expanded += info.size;
    if (expanded > kMaxArchiveExpandedBytes) return fail("Instance ZIP exceeds expanded size limits");
    if (info.name == kArchiveIndexName) {
      out.index = i;
      if (info.size > kMaxArchiveIndexBytes) return fail("Instance manifest exceeds 8 MiB");
      continue;
    }
    if (!info.name.starts_with(kArchiveFilesPrefix)) return fail("Unexpected instance ZIP entry");
    // "files/config/a.txt" becomes "config/a.txt", which verify_copy later looks up by the
    // record's path.
    std::string path = info.name.substr(kArchiveFilesPrefix.size());
    VANTOR_TRY_VOID(validate_archive_file_path(path));
    out.embedded[std::move(path)] = DeclaredEntry{i, info.size};
  }
  return out;
}

Result<std::string> read_index(const modpack::BoundedZip& zip, uint64_t index, const SharedCancelFlag& cancel,
                               std::vector<char>& buffer) {
  VANTOR_TRY(modpack::BoundedZipEntry entry, zip_result(zip.open_entry(index), cancel));
  std::string bytes;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(size_t n, zip_result(entry.read(std::span<char>(buffer)), cancel));
    if (n == 0) break;
    bytes.append(buffer.data(), n);
    // Counts the bytes really produced, whatever size the entry declared, so the string passes the
    // limit by less than one buffer.
    if (bytes.size() > kMaxArchiveIndexBytes) return fail("Instance manifest exceeds 8 MiB");
  }
  return bytes;
}

Status verify_embedded_file(const modpack::BoundedZip& zip, const ArchiveFile& file, const DeclaredEntry& declared,
                            const SharedCancelFlag& cancel, std::vector<char>& buffer) {
  // Compares two declared sizes first, which rejects a mismatch without expanding anything.
  if (declared.size != file.size)
    return fail("Embedded instance file size mismatch: " + quoted_text(file.path));
  VANTOR_TRY(modpack::BoundedZipEntry entry, zip_result(zip.open_entry(declared.entry), cancel));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  uint64_t count = 0;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(size_t n, zip_result(entry.read(std::span<char>(buffer)), cancel));
    if (n == 0) break;
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
    count += n;
    // Stops as soon as the data runs past the record's size instead of hashing the rest.
    if (count > file.size) return fail("Embedded file exceeds its declared size");
  }
  // Data that ends early fails here too. Letter case in the recorded hash does not matter.
  if (count != file.size || !ascii_iequals(download::finish_digest_hex(digest), file.sha512))
    return fail("Embedded instance file checksum mismatch: " + quoted_text(file.path));
  return {};
}

// Everything from the copy to the verified entries; the caller removes the directory when this
// fails.
Result<std::pair<Manifest, EmbeddedEntryMap>> verify_copy(
    const fs::path& chosen, const struct stat& seen, const fs::path& copy_path,
    const SharedCancelFlag& cancel, const ProgressSink& progress, const norvale::TrustKeys& keys) {
  std::vector<char> buffer(kInspectionChunkBytes, 0);
  VANTOR_TRY_VOID(copy_chosen_file(chosen, seen, copy_path, cancel, progress, buffer));
  VANTOR_TRY(modpack::BoundedZip zip, zip_result(modpack::open_bounded_zip(copy_path, cancel, true), cancel));
  VANTOR_TRY(ScannedEntries scanned, scan_entries(zip, cancel));
  if (!scanned.index) return fail("Instance archive is missing vantor.index.json");
  VANTOR_TRY(std::string index_bytes, read_index(zip, *scanned.index, cancel, buffer));
  VANTOR_TRY(Manifest manifest, parse_archive_manifest(index_bytes));
  VANTOR_TRY_VOID(validate_archive_manifest(manifest, keys));
  // An imported profile never carries a Java path from the machine that wrote the archive.
  if (manifest.profile.settings) manifest.profile.settings->java_path.reset();

  uint64_t embedded_records = 0;
  // Validation has already ruled out duplicate paths, so equal counts plus a successful lookup of
  // each embedded record prove a one-to-one match. With records a and b but entries a and c the
  // counts agree, and the lookup of b then fails.
  for (const ArchiveFile& file : manifest.files) embedded_records += file.embedded ? 1 : 0;
  if (embedded_records != scanned.embedded.size())
    return fail("Instance ZIP has missing or undeclared embedded files");

  EmbeddedEntryMap verified;
  const uint64_t total = manifest.files.size();
  uint64_t counter = 0;
  for (const ArchiveFile& file : manifest.files) {
    // Counts skipped records as well, to fit the total: with three records and the second not
    // embedded, the events say 1 and 3 of 3.
    ++counter;
    VANTOR_TRY_VOID(check_cancelled(cancel));
    if (!file.embedded) continue;
    auto found = scanned.embedded.find(file.path);
    if (found == scanned.embedded.end()) return fail("Missing embedded instance file");
    VANTOR_TRY_VOID(verify_embedded_file(zip, file, found->second, cancel, buffer));
    verified.emplace(file.path, found->second.entry);
    send_progress(progress, set_event_detail(progress_count_event("Verifying instance archive", counter, total),
                                             lossy_utf8(file.path)));
  }
  return std::pair{std::move(manifest), std::move(verified)};
}

}  // namespace

Result<std::vector<EmbeddedPayload>> lookup_embedded_payloads(const std::vector<ArchiveFile>& files,
                                                              const EmbeddedEntryMap& entries) {
  std::vector<EmbeddedPayload> out;
  for (const ArchiveFile& file : files) {
    if (!file.embedded) continue;
    // The lookup goes from records to entries, so a map entry without a record is ignored. The
    // size is taken from the record.
    auto found = entries.find(file.path);
    if (found == entries.end()) return fail("Missing embedded instance payload");
    out.push_back(EmbeddedPayload{file.path, found->second, file.size});
  }
  return out;
}

Result<modpack::PreparedPack> inspect_instance_archive(const fs::path& chosen,
                                                       const SharedCancelFlag& cancel,
                                                       const ProgressSink& progress,
                                                       const norvale::TrustKeys& keys) {
  VANTOR_TRY_VOID(check_cancelled(cancel));
  struct stat seen {};
  // lstat describes a symlink itself, so the check below refuses it. The device and inode seen
  // here are compared again once the file is open.
  if (::lstat(chosen.c_str(), &seen) != 0)
    return fail(ErrorChain::last_os_error().context("Inspect selected instance archive"));
  if (!S_ISREG(seen.st_mode) || static_cast<uint64_t>(seen.st_size) > kMaxArchiveFileBytes)
    return fail("Selected instance archive must be a regular file of at most 16 GiB");

  std::error_code ec;
  const fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return fail_os(ec.value());
  // Runs before this inspection creates its own directory, which therefore cannot be among those
  // removed.
  platform::remove_stale_temporaries(temp_root, kInspectionTempPrefix,
                                     platform::TempKind::Directory);
  VANTOR_TRY(platform::TempDir temp, platform::TempDir::create(temp_root, kInspectionTempPrefix, 0700));
  fs::path copy_path = temp.path() / std::string(kInspectionCopyName);
  VANTOR_TRY(auto verified, verify_copy(chosen, seen, copy_path, cancel, progress, keys));
  // Handing over the directory keeps the copy alive for the pack, which needs it because the entry
  // numbers in the map refer to that copy.
  return modpack::prepare_archive_pack(std::move(temp), std::move(copy_path), std::move(verified.first),
                                       verified.second, cancel);
}

}  // namespace vantor::game::instance_archive
