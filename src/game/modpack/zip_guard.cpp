/*
 * Opens ZIP archives through libzip, but only after parsing and bounding the footer and central
 * directory itself. The validated directory bytes stay in memory, and while libzip opens the
 * archive its reads are answered from that copy, within a byte budget. Once the archive is open,
 * the same source callback reads entry data from the file descriptor. Before an entry is opened,
 * its local header is compared with the validated directory. Archive and open entries share one
 * state object, which holds the descriptor, read position, cancel flag and last error, and which
 * has no lock of its own.
 */
#include "game/modpack/zip_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files.h"

namespace vantor::game::modpack {

namespace {

// Signatures are compared as little-endian numbers, so this one matches the bytes 50 4B 05 06 in
// the file.
constexpr uint32_t kEocdSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it and
// are added separately.
constexpr uint64_t kEocdBytes = 22;
constexpr uint64_t kLocatorBytes = 20;
constexpr uint64_t kZip64EndBytes = 56;
constexpr uint64_t kLocalHeaderBytes = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Traditional encryption, strong encryption, encrypted central directory.
constexpr uint16_t kEncryptionFlags = (1u << 0) | (1u << 6) | (1u << 13);

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift, because a byte promoted to a signed int could overflow
  // when moved up by 24 bits.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One positioned read of exactly `size` bytes; a file that became shorter is an I/O error.
Result<std::string> read_exact_at(int fd, uint64_t offset, uint64_t size) {
  std::string out(size, '\0');
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // End of file before the requested size would otherwise keep the loop running forever.
    if (n == 0) return fail_os(EIO);
    done += static_cast<uint64_t>(n);
  }
  return out;
}

Status cancelled_check(const SharedCancelFlag& cancel) { return check_cancelled(cancel); }

}  // namespace

// The three fields tested are compressed size (20), uncompressed size (24) and local header offset
// (42); all ones means the real value is in the ZIP64 extra field.
bool has_zip64_marker(std::span<const uint8_t, 46> header) {
  return le32(header.data() + 20) == 0xFFFFFFFFu || le32(header.data() + 24) == 0xFFFFFFFFu ||
         le32(header.data() + 42) == 0xFFFFFFFFu;
}

// The extra field holds 64-bit values only for the header fields that carry the marker, packed
// without gaps, so the cursor moves only when one is consumed. If just the compressed size is
// marked, the uncompressed size comes from the header, the cursor stays at 0, and the compressed
// size is taken from bytes 0 to 7.
std::optional<uint64_t> zip64_entry_value(std::span<const uint8_t, 46> header, size_t field_offset,
                                          std::span<const uint8_t> zip64_data, size_t& cursor) {
  const uint32_t value = le32(header.data() + field_offset);
  if (value != 0xFFFFFFFFu) return value;
  if (cursor + 8 > zip64_data.size()) return std::nullopt;
  const uint64_t wide = le64(zip64_data.data() + cursor);
  cursor += 8;
  return wide;
}

// Works from the end of the file backwards: footer, optional ZIP64 records, then the directory
// they point to. Counts and sizes are checked against their limits before memory is reserved for
// them, and the entries are returned in directory order, which later indexes rely on.
Result<BoundedZipDirectory> read_bounded_zip_directory(int fd, const SharedCancelFlag& cancel,
                                                       bool allow_zip64) {
  VANTOR_TRY_VOID(cancelled_check(cancel));
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_errno();
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  const uint64_t largest = allow_zip64 ? kArchiveZipLargest : kModpackZipLargest;
  if (length < kZipSmallestArchive || length > largest) return fail("Invalid or oversized ZIP archive");

  const uint64_t window_size = std::min(length, kZipFooterWindow);
  VANTOR_TRY(std::string window, read_exact_at(fd, length - window_size, window_size));
  const uint8_t* w = bytes_of(window);
  std::optional<uint64_t> hit;
  // Searches backwards, so the last signature in the window wins. The index is decremented after
  // the test: a 22-byte window starts at 19 and first examines offset 18, the last place four
  // bytes still fit.
  for (uint64_t i = window_size - 4 + 1; i-- > 0;) {
    if (le32(w + i) == kEocdSignature) {
      hit = i;
      break;
    }
  }
  if (!hit) return fail("Missing ZIP end-of-directory record");
  const uint64_t after = window_size - *hit;
  if (after < kEocdBytes) return fail("Truncated ZIP footer");
  const uint8_t* eocd = w + *hit;
  // The comment length must account for every byte up to the end of the file: with a 5-byte
  // comment, exactly 27 bytes have to remain from the signature on.
  if (kEocdBytes + le16(eocd + 20) != after) return fail("Unsupported trailing or ambiguous ZIP footer");
  const uint64_t eocd_offset = length - window_size + *hit;

  uint64_t count = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
  uint64_t cd_end = 0;
  bool locator = false;
  // A ZIP64 locator, if there is one, sits directly before the footer, so a single fixed position
  // is enough to look for it.
  if (eocd_offset >= kLocatorBytes) {
    VANTOR_TRY(std::string loc, read_exact_at(fd, eocd_offset - kLocatorBytes, kLocatorBytes));
    const uint8_t* l = bytes_of(loc);
    if (le32(l) == kZip64LocatorSignature) {
      locator = true;
      if (!allow_zip64) return fail("ZIP64 modpacks are unsupported; use a bounded ZIP32 archive");
      if (le32(l + 4) != 0 || le32(l + 16) != 1) return fail("Multi-disk ZIP64 archives are unsupported");
      const uint64_t z = le64(l + 8);
      // The ZIP64 record must end exactly where the locator begins. With the footer at 1000 the
      // locator is at 980, so the record has to start at 924. The first comparison keeps the
      // addition from wrapping.
      if (z > std::numeric_limits<uint64_t>::max() - kZip64EndBytes ||
          z + kZip64EndBytes != eocd_offset - kLocatorBytes)
        return fail("Invalid or unsupported ZIP64 footer bounds");
      VANTOR_TRY(std::string rec, read_exact_at(fd, z, kZip64EndBytes));
      const uint8_t* r = bytes_of(rec);
      // The record's size field leaves out the signature and itself, 12 bytes together, so 44
      // means the plain 56-byte record with no extension data.
      if (le32(r) != kZip64EndSignature || le64(r + 4) != 44)
        return fail("Invalid ZIP64 end-of-directory record");
      if (le32(r + 16) != 0 || le32(r + 20) != 0 || le64(r + 24) != le64(r + 32))
        return fail("Multi-disk ZIP64 archives are unsupported");
      count = le64(r + 32);
      cd_size = le64(r + 40);
      cd_offset = le64(r + 48);
      // A classic footer field may either be saturated or repeat the ZIP64 value; anything else
      // would let two readers see different directories.
      if ((le16(eocd + 10) != 0xFFFF && le16(eocd + 10) != count) ||
          (le32(eocd + 12) != 0xFFFFFFFFu && le32(eocd + 12) != cd_size) ||
          (le32(eocd + 16) != 0xFFFFFFFFu && le32(eocd + 16) != cd_offset))
        return fail("Contradictory ZIP32 and ZIP64 footer metadata");
      // With ZIP64 the directory ends at the ZIP64 record instead of at the classic footer, and
      // the bounds check below depends on that difference.
      cd_end = z;
    }
  }
  if (!locator) {
    // A saturated field without a locator has no real value behind it, so it must not be taken as
    // a count, size or offset.
    if (le32(eocd + 12) == 0xFFFFFFFFu || le16(eocd + 10) == 0xFFFF || le32(eocd + 16) == 0xFFFFFFFFu)
      return fail("ZIP64 archive is missing its bounded locator");
    count = le16(eocd + 10);
    cd_size = le32(eocd + 12);
    cd_offset = le32(eocd + 16);
    cd_end = eocd_offset;
  }
  // Applies to both formats: even a ZIP64 archive must have zero disk numbers and matching entry
  // counts in its classic footer.
  if (le16(eocd + 4) != 0 || le16(eocd + 6) != 0 || le16(eocd + 8) != le16(eocd + 10))
    return fail("Multi-disk ZIP archives are unsupported");
  if (count > kZipMaxEntries) return fail("ZIP has too many entries before metadata allocation");
  if (cd_size > kZipMaxCentralDirectory) return fail("ZIP central directory exceeds the metadata budget");
  // The directory has to end exactly at the following record, leaving no unexplained gap, and be
  // large enough for the fixed headers of the claimed entries. The overflow test comes first so
  // that the sum can be relied on.
  if (cd_offset > std::numeric_limits<uint64_t>::max() - cd_size || cd_offset + cd_size != cd_end ||
      cd_size < kZipCentralHeaderBytes * count)
    return fail("Invalid ZIP central-directory bounds");

  BoundedZipDirectory dir;
  dir.central_directory_offset = cd_offset;
  dir.file_length = length;
  // Everything from the directory to the end of the file is kept: it is parsed below and later
  // handed to libzip, so both work from the same bytes even if the file changes in between.
  VANTOR_TRY(dir.tail, read_exact_at(fd, cd_offset, length - cd_offset));
  VANTOR_TRY_VOID(cancelled_check(cancel));

  const uint8_t* t = bytes_of(dir.tail);
  {
    // The footer signature may occur only once in these bytes, even inside a name, extra field or
    // comment, because another parser might settle on a different occurrence. Two hits are enough
    // to refuse, so the scan stops there.
    int hits = 0;
    bool ours = false;
    for (uint64_t i = 0; i + 4 <= dir.tail.size() && hits < 2; ++i) {
      if (le32(t + i) != kEocdSignature) continue;
      ++hits;
      ours = cd_offset + i == eocd_offset;
    }
    if (hits != 1 || !ours) return fail("Ambiguous ZIP directory/footer signatures are unsupported");
  }

  dir.entries.reserve(count);
  // Offset of the current header within the directory; each pass moves it to the end of that
  // entry's name, extra field and comment.
  uint64_t j = 0;
  for (uint64_t i = 0; i < count; ++i) {
    VANTOR_TRY_VOID(cancelled_check(cancel));
    if (j + kZipCentralHeaderBytes > cd_size) return fail("Truncated ZIP central-directory entry");
    std::span<const uint8_t, 46> h(t + j, 46);
    if (le32(h.data()) != kCentralSignature) return fail("Invalid ZIP central-directory entry");
    const uint64_t name_len = le16(h.data() + 28);
    const uint64_t extra_len = le16(h.data() + 30);
    const uint64_t comment_len = le16(h.data() + 32);
    if (name_len < 1 || name_len > kZipMaxNameBytes) return fail("ZIP entry name exceeds the path budget");
    if (le16(h.data() + 34) != 0) return fail("Multi-disk ZIP entries are unsupported");
    if (!allow_zip64 && has_zip64_marker(h)) return fail("ZIP64 entries are unsupported");
    if (le16(h.data() + 8) & kEncryptionFlags) return fail("Encrypted ZIP entries are unsupported");
    // The three lengths are 16-bit values widened to 64 bits, so this sum cannot wrap before it is
    // compared with the directory size.
    const uint64_t end = j + kZipCentralHeaderBytes + name_len + extra_len + comment_len;
    if (end > cd_size) return fail("ZIP entry exceeds the central-directory bounds");

    const uint8_t* extra = t + j + kZipCentralHeaderBytes + name_len;
    std::span<const uint8_t> zip64;
    bool seen_zip64 = false;
    // Extra data is a run of records, each with a 2-byte id, a 2-byte size and that many bytes.
    // One to three leftover bytes are refused, as is a record longer than what remains, so the
    // offset lands exactly on the end.
    for (uint64_t k = 0; k < extra_len;) {
      if (extra_len - k < 4) return fail("Truncated ZIP extra field");
      const uint16_t id = le16(extra + k);
      const uint64_t size = le16(extra + k + 2);
      // At least four bytes are known to remain here, so the subtraction cannot go below zero.
      const bool runs_past = size > extra_len - k - 4;
      if (id == kZip64ExtraId) {
        if (!allow_zip64) return fail("ZIP64 entry extra fields are unsupported");
        if (seen_zip64) return fail("Duplicate ZIP64 entry metadata");
        if (runs_past) return fail("Truncated ZIP64 extra field");
        seen_zip64 = true;
        zip64 = std::span<const uint8_t>(extra + k + 4, size);
      } else if (runs_past) {
        return fail("ZIP extra field exceeds its metadata bounds");
      }
      k += 4 + size;
    }

    ZipEntryLayout layout;
    // Without ZIP64 these 32-bit values are final, since marked headers were refused above; with
    // it they are overwritten below.
    layout.size = le32(h.data() + 24);
    layout.compressed_size = le32(h.data() + 20);
    layout.local_offset = le32(h.data() + 42);
    if (allow_zip64) {
      if (has_zip64_marker(h) && !seen_zip64) return fail("Missing required ZIP64 entry metadata");
      // The calls must keep this order, size, compressed size, offset, because that is how the
      // values are packed and they share one cursor. A missing value empties the later results
      // too, so testing the last one covers all three.
      size_t cursor = 0;
      auto size = zip64_entry_value(h, 24, zip64, cursor);
      auto compressed = size ? zip64_entry_value(h, 20, zip64, cursor) : std::nullopt;
      auto offset = compressed ? zip64_entry_value(h, 42, zip64, cursor) : std::nullopt;
      if (!offset) return fail("Truncated ZIP64 entry metadata");
      if (*size > kZip64MaxEntrySize || *compressed > kZip64MaxCompressedSize || *offset >= cd_offset)
        return fail("ZIP64 entry exceeds bounded file/data limits");
      layout.size = *size;
      layout.compressed_size = *compressed;
      layout.local_offset = *offset;
    }
    layout.name.assign(reinterpret_cast<const char*>(h.data() + kZipCentralHeaderBytes), name_len);
    dir.entries.push_back(std::move(layout));
    j = end;
  }
  // The claimed count must use up the directory exactly; leftover bytes could hide a header that
  // was not examined.
  if (j != cd_size) return fail("ZIP central-directory entry count/size mismatch");

  // Entries that share bytes let a small file expand into many large ones.
  std::vector<const ZipEntryLayout*> by_offset;
  by_offset.reserve(dir.entries.size());
  for (const auto& e : dir.entries) by_offset.push_back(&e);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const auto* a, const auto* b) { return a->local_offset < b->local_offset; });
  // After sorting, each entry must fit before the next one, and the last before the directory. An
  // entry at 100 with a 5-byte name and 65 compressed bytes needs 30 + 5 + 65, so the next may
  // start no earlier than 200. Two entries at the same offset leave no room and are refused. The
  // local extra field is not counted here; opening the entry checks it.
  for (size_t i = 0; i < by_offset.size(); ++i) {
    const ZipEntryLayout& e = *by_offset[i];
    const uint64_t bound = i + 1 < by_offset.size() ? by_offset[i + 1]->local_offset : cd_offset;
    const uint64_t fixed = kLocalHeaderBytes + e.name.size();
    if (e.local_offset > bound || bound - e.local_offset < fixed ||
        bound - e.local_offset - fixed < e.compressed_size)
      return fail("Overlapping ZIP entries are unsupported");
  }
  return dir;
}

namespace detail {

// libzip's callback holds a plain pointer to this object, so it must stay at one address and
// outlive the archive. Both the archive handle and open entries hold it through a shared pointer.
struct BoundedZipState {
  platform::UniqueFd fd;
  uint64_t position = 0;
  BoundedZipDirectory directory;
  // True while libzip opens the archive, when reads come from the saved directory bytes; false
  // afterwards, when they go to the file.
  std::shared_ptr<bool> metadata_mode;
  // Total bytes that reads may return during opening; later entry reads do not draw on it.
  uint64_t read_budget = kZipMetadataReadBudget;
  SharedCancelFlag cancel;
  zip_error_t error{};
  // The guard's own reason for the library's last failure, shown instead of its text.
  std::optional<ErrorChain> last_error;
  zip_t* archive = nullptr;
  // The bound each entry's local header, name and data must stay within.
  std::vector<uint64_t> entry_bounds;

  // Discarding the archive also releases its source, which may still call back into this object,
  // so it happens while the members are alive and before the error is finalised.
  ~BoundedZipState() {
    if (archive) zip_discard(archive);
    zip_error_fini(&error);
  }

  // Records the failure twice, as our own reason and as the code libzip will ask for, and returns
  // -1 so that a caller can return the result directly.
  zip_int64_t refuse(ErrorChain why, int zip_code, int sys) {
    last_error = std::move(why);
    zip_error_set(&error, zip_code, sys);
    return -1;
  }

  zip_int64_t read(void* data, zip_uint64_t n) {
    if (cancel && cancel->is_cancelled())
      return refuse(ErrorChain(std::string(kPackImportCancelled), ErrorKind::Cancelled), ZIP_ER_READ,
                    ECANCELED);
    if (n == 0) return 0;
    char* out = static_cast<char*>(data);
    // Entry data may come back in short reads; the position advances by what was actually read,
    // and zero means the end of the file.
    if (!*metadata_mode) {
      for (;;) {
        const ssize_t got = ::pread(fd.get(), out, n, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(ErrorChain::last_os_error(), ZIP_ER_READ, errno);
        position += static_cast<uint64_t>(got);
        return got;
      }
    }
    const uint64_t length = directory.file_length;
    if (position >= length) return 0;
    const uint64_t k = std::min<uint64_t>(n, length - position);
    if (k > read_budget)
      return refuse(ErrorChain("ZIP constructor exceeded metadata read budget"), ZIP_ER_READ, EIO);
    read_budget -= k;
    const uint64_t o = directory.central_directory_offset;
    // Three cases by where the read falls. With the directory at 1000, a 30-byte read at 990 gets
    // 10 zero bytes followed by 20 directory bytes; one at 1000 or later is copied from memory;
    // one ending at or before 1000 is refused. File content ahead of the directory is thus not
    // exposed while opening.
    if (position >= o) {
      std::memcpy(out, directory.tail.data() + (position - o), k);
    } else if (position + k <= o) {
      return refuse(ErrorChain("ZIP parser attempted unvalidated metadata fallback"), ZIP_ER_READ, EIO);
    } else {
      const uint64_t zeros = o - position;
      std::memset(out, 0, zeros);
      std::memcpy(out + zeros, directory.tail.data(), k - zeros);
    }
    position += k;
    return static_cast<zip_int64_t>(k);
  }

  zip_int64_t seek(void* data, zip_uint64_t len) {
    auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error);
    if (!args) return -1;
    uint64_t base = 0;
    if (args->whence == SEEK_SET)
      base = 0;
    else if (args->whence == SEEK_END)
      base = directory.file_length;
    else if (args->whence == SEEK_CUR)
      base = position;
    else
      return refuse(ErrorChain("Invalid ZIP seek"), ZIP_ER_INVAL, 0);
    uint64_t target = 0;
    // The result must fit in 64 bits and not fall before the start, though it may lie past the
    // end, where a read returns nothing.
    if (args->offset >= 0) {
      const auto forward = static_cast<uint64_t>(args->offset);
      if (forward > std::numeric_limits<uint64_t>::max() - base)
        return refuse(ErrorChain("Invalid ZIP seek"), ZIP_ER_INVAL, 0);
      target = base + forward;
    } else {
      // Negating in unsigned arithmetic gives the right distance even for the smallest signed
      // value. Seeking -22 from the end of a 1000-byte file gives 978.
      const uint64_t back = 0 - static_cast<uint64_t>(args->offset);
      if (back > base) return refuse(ErrorChain("Invalid ZIP seek"), ZIP_ER_INVAL, 0);
      target = base - back;
    }
    position = target;
    return 0;
  }
};

}  // namespace detail

namespace {

using detail::BoundedZipState;

// Routes libzip's source commands to the shared state. Open, close and free do nothing because the
// state owns the descriptor and keeps it for later entries.
zip_int64_t bounded_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  BoundedZipState& s = *static_cast<BoundedZipState*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return 0;
    case ZIP_SOURCE_READ:
      return s.read(data, len);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = s.directory.file_length;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return s.seek(data, len);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s.position);
    case ZIP_SOURCE_SUPPORTS:
      // No write commands are listed, so libzip treats the source as read-only; -1 ends the list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A reason stored by the callback takes precedence over libzip's text, and is cleared once used so
// that it does not turn up on a later, unrelated failure.
ErrorChain library_error(BoundedZipState& s, zip_error_t* error) {
  if (s.last_error) {
    ErrorChain out = *s.last_error;
    s.last_error.reset();
    return out;
  }
  return ErrorChain::of_kind(ErrorKind::Archive, zip_error_strerror(error));
}

}  // namespace

// Holds the shared state so that an entry can outlive the archive handle it came from. The
// destructor body closes the file before that reference is dropped, which keeps the archive open
// until then.
struct BoundedZipEntry::Impl {
  std::shared_ptr<BoundedZipState> state;
  zip_file_t* file = nullptr;
  ~Impl() {
    if (file) zip_fclose(file);
  }
};

BoundedZipEntry::BoundedZipEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BoundedZipEntry::BoundedZipEntry(BoundedZipEntry&&) noexcept = default;
BoundedZipEntry& BoundedZipEntry::operator=(BoundedZipEntry&&) noexcept = default;
BoundedZipEntry::~BoundedZipEntry() = default;

// May return fewer bytes than asked for; zero for a non-empty buffer means the end of the entry.
Result<size_t> BoundedZipEntry::read(std::span<char> out) {
  if (out.empty()) return size_t{0};
  const zip_int64_t n = zip_fread(impl_->file, out.data(), out.size());
  if (n < 0) return fail(library_error(*impl_->state, zip_file_get_error(impl_->file)));
  return static_cast<size_t>(n);
}

BoundedZip::BoundedZip(std::shared_ptr<BoundedZipState> state) : state_(std::move(state)) {}
BoundedZip::BoundedZip(BoundedZip&&) noexcept = default;
BoundedZip& BoundedZip::operator=(BoundedZip&&) noexcept = default;
BoundedZip::~BoundedZip() = default;

uint64_t BoundedZip::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// Sizes and attributes come from libzip, while the name is taken from the guard's list at the same
// index.
Result<ZipEntryInfo> BoundedZip::entry(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &st) != 0)
    return fail(library_error(*state_, zip_get_error(state_->archive)));
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(state_->archive, index, 0, &opsys, &attributes) != 0)
    return fail(library_error(*state_, zip_get_error(state_->archive)));
  ZipEntryInfo info;
  // The raw name, as the guard validated it; the library's view of it is not used.
  if (index < state_->directory.entries.size()) info.name = state_->directory.entries[index].name;
  info.external_attributes = attributes;
  info.host_system = opsys;
  info.compressed_size = st.comp_size;
  info.size = st.size;
  return info;
}

// Compares the local header in the file with the directory entry before libzip opens it. These
// checks use positioned reads and leave the source's own position untouched.
Result<BoundedZipEntry> BoundedZip::open_entry(uint64_t index) const {
  BoundedZipState& s = *state_;
  if (s.cancel && s.cancel->is_cancelled())
    return fail(ErrorChain(std::string(kPackImportCancelled), ErrorKind::Cancelled));
  if (index >= s.directory.entries.size()) return fail("Inconsistent ZIP local header");
  const ZipEntryLayout& e = s.directory.entries[index];
  const uint64_t bound = s.entry_bounds[index];
  if (e.local_offset > bound || bound - e.local_offset < kLocalHeaderBytes)
    return fail("Inconsistent ZIP local header");
  VANTOR_TRY(std::string header, read_exact_at(s.fd.get(), e.local_offset, kLocalHeaderBytes));
  const uint8_t* h = bytes_of(header);
  const uint64_t name_len = le16(h + 26);
  const uint64_t extra_len = le16(h + 28);
  // Bytes left for name, extra field and data. With an offset of 100 and a bound of 250 this is
  // 120; a 5-byte name and 9 extra bytes leave 106 for compressed data. The test below checks that
  // name and extra fit before subtracting them.
  const uint64_t room = bound - e.local_offset - kLocalHeaderBytes;
  if (le32(h) != kLocalSignature || name_len != e.name.size() || name_len + extra_len > room ||
      room - name_len - extra_len < e.compressed_size)
    return fail("Inconsistent ZIP local header");
  VANTOR_TRY(std::string name, read_exact_at(s.fd.get(), e.local_offset + kLocalHeaderBytes, name_len));
  if (name != e.name) return fail("Inconsistent ZIP local header");

  zip_file_t* file = zip_fopen_index(s.archive, index, 0);
  if (!file) return fail(library_error(s, zip_get_error(s.archive)));
  auto impl = std::make_unique<BoundedZipEntry::Impl>();
  impl->state = state_;
  impl->file = file;
  return BoundedZipEntry(std::move(impl));
}

Result<BoundedZip> open_bounded_zip(const std::filesystem::path& path,
                                    const SharedCancelFlag& cancel, bool allow_zip64) {
  // Non-blocking mode keeps the open from waiting for a writer if the path is a named pipe. The
  // descriptor closes on return, as the callee works on its own duplicate.
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(path, O_RDONLY | O_NONBLOCK));
  return open_bounded_zip_fd(fd.get(), cancel, allow_zip64);
}

// The caller keeps ownership of its descriptor. The duplicate shares a file offset with it, but
// positioned reads never move that offset.
Result<BoundedZip> open_bounded_zip_fd(int original, const SharedCancelFlag& cancel, bool allow_zip64) {
  platform::UniqueFd fd(::fcntl(original, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return fail_errno();
  auto state = std::make_shared<BoundedZipState>();
  VANTOR_TRY(state->directory, read_bounded_zip_directory(fd.get(), cancel, allow_zip64));
  state->fd = std::move(fd);
  state->cancel = cancel;
  state->metadata_mode = std::make_shared<bool>(true);
  zip_error_init(&state->error);
  {
    // Bounds are stored in directory order, unlike the sorted offsets, so an entry index finds its
    // own. For offsets 0, 100 and 400 with the directory at 900, they are 100, 400 and 900.
    const auto& entries = state->directory.entries;
    std::vector<uint64_t> offsets;
    offsets.reserve(entries.size());
    for (const auto& e : entries) offsets.push_back(e.local_offset);
    std::sort(offsets.begin(), offsets.end());
    state->entry_bounds.reserve(entries.size());
    for (const auto& e : entries) {
      auto next = std::upper_bound(offsets.begin(), offsets.end(), e.local_offset);
      state->entry_bounds.push_back(next == offsets.end() ? state->directory.central_directory_offset
                                                          : *next);
    }
  }

  zip_error_t error;
  zip_error_init(&error);
  // The state outlives the source: it discards the archive, which frees the source.
  zip_source_t* source = zip_source_function_create(bounded_source, state.get(), &error);
  if (!source) {
    ErrorChain e = ErrorChain::of_kind(ErrorKind::Archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e).context("Open bounded archive metadata"));
  }
  // On success the archive takes over the source; on failure it still belongs to this function,
  // hence the explicit free below.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    ErrorChain e = library_error(*state, &error);
    zip_source_free(source);
    zip_error_fini(&error);
    return fail(std::move(e).context("Open bounded archive metadata"));
  }
  zip_error_fini(&error);
  // From here the state's destructor discards the archive, so the cancelled return below needs no
  // cleanup of its own.
  state->archive = archive;
  *state->metadata_mode = false;
  if (cancel && cancel->is_cancelled()) return fail_cancelled();
  return BoundedZip(std::move(state));
}

}  // namespace vantor::game::modpack
