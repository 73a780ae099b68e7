/*
 * Writes a ZIP archive to a file descriptor as the data arrives. The order is start, then
 * begin_entry, write and end_entry for each entry, then finish once; the open and finished flags
 * reject calls out of turn. A local header goes out with zeros for the checksum and sizes, and
 * end_entry patches them in place, so the descriptor must support positioned writes. The entry
 * list kept in Impl later supplies the central directory.
 */
#include "game/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>

namespace vantor::game {

namespace {

// The put functions store the low byte first, so these signatures begin with the letters PK in the
// file.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEocdSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kVersionPlain = 20;
constexpr uint16_t kVersionZip64 = 45;
// The high byte names the host system, 3 for Unix, which tells readers to take the upper half of
// the external attributes as a file mode.
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kUtf8NameFlag = 1 << 11;
constexpr size_t kDeflateChunk = 64 * 1024;
// A field holding its largest value means "look in the ZIP64 data", so the tests below use >= and
// treat that value itself as too large.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint64_t kMax16 = 0xFFFFull;

void put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Outlives the entry's data because finish needs it. The offset is that of the local header, and
// the checksum covers the uncompressed bytes.
struct Entry {
  std::string name;
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  bool directory = false;
};

}  // namespace

struct ZipWriter::Impl {
  // Borrowed: nothing here closes it.
  int fd = -1;
  // The end of the output so far. It is tracked here because pwrite does not move the descriptor's
  // own offset.
  uint64_t pos = 0;
  std::vector<Entry> entries;
  bool open = false;
  bool finished = false;
  bool deflating = false;
  // zlib's internal state points back to this struct, so it must not move. Impl sits behind a
  // pointer, which lets a ZipWriter move in the middle of an entry.
  z_stream z{};
  std::string out_buffer;

  ~Impl() {
    if (deflating) deflateEnd(&z);
  }

  // Leaves pos alone, which lets end_entry patch an earlier header. The loop continues after short
  // writes and interrupted calls.
  Status write_at(uint64_t offset, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno();
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }
  Status append(std::string_view bytes) {
    VANTOR_TRY_VOID(write_at(pos, bytes));
    pos += bytes.size();
    return {};
  }

  // Compresses the input already set in z and appends the result. Spare room in the output chunk
  // shows that the input is used up, whereas a full chunk may hide more; Z_FINISH goes on until
  // the stream ends. Z_BUF_ERROR is harmless here, as it can follow a chunk that was filled
  // exactly.
  Status pump(int flush) {
    Entry& e = entries.back();
    do {
      out_buffer.resize(kDeflateChunk);
      z.next_out = reinterpret_cast<Bytef*>(out_buffer.data());
      z.avail_out = static_cast<uInt>(out_buffer.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return fail(ErrorChain::of_kind(ErrorKind::Archive, "Deflate failed"));
      const size_t produced = out_buffer.size() - z.avail_out;
      VANTOR_TRY_VOID(append(std::string_view(out_buffer.data(), produced)));
      e.compressed += produced;
      if (flush == Z_FINISH && rc == Z_STREAM_END) break;
    } while (z.avail_out == 0 || (flush == Z_FINISH));
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::start(int fd) {
  // Writing begins at the current offset, and recorded offsets count from the start of the file. A
  // descriptor that cannot seek, such as a pipe, fails here.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return fail_errno();
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->pos = static_cast<uint64_t>(at);
  return ZipWriter(std::move(impl));
}

uint64_t ZipWriter::position() const { return impl_->pos; }

Status ZipWriter::begin_entry(std::string_view name, ZipMethod method, int level) {
  Impl& s = *impl_;
  if (s.open || s.finished) return fail("ZIP entry begun out of order");
  if (name.empty() || name.size() > kMax16) return fail("ZIP entry name is empty or too long");
  if (s.entries.size() >= std::numeric_limits<uint32_t>::max()) return fail("Too many ZIP entries");
  Entry e;
  e.name = std::string(name);
  e.offset = s.pos;
  e.directory = name.back() == '/';
  // Method 8 is deflate and 0 is stored. A name ending in a slash is a directory and is stored
  // whatever the caller asks for.
  e.method = (method == ZipMethod::Deflated && !e.directory) ? 8 : 0;
  e.flags = is_ascii(name) ? 0 : kUtf8NameFlag;
  std::string header;
  put32(header, kLocalSignature);
  put16(header, kVersionPlain);
  put16(header, e.flags);
  put16(header, e.method);
  put16(header, kZipWriterDosTime);
  put16(header, kZipWriterDosDate);
  put32(header, 0);  // crc, sizes: patched by end_entry
  put32(header, 0);
  put32(header, 0);
  put16(header, name.size());
  put16(header, 0);
  header += name;
  s.entries.push_back(std::move(e));
  s.open = true;
  VANTOR_TRY_VOID(s.append(header));
  if (s.entries.back().method == 8) {
    s.z = z_stream{};
    // Negative window bits give raw deflate without the zlib header and trailer, as ZIP expects.
    if (deflateInit2(&s.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail(ErrorChain::of_kind(ErrorKind::Archive, "Deflate failed to start"));
    s.deflating = true;
  }
  return {};
}

Status ZipWriter::write(std::span<const char> bytes) {
  Impl& s = *impl_;
  if (!s.open) return fail("ZIP data written outside an entry");
  Entry& e = s.entries.back();
  if (bytes.empty()) return {};
  if (e.directory) return fail("A ZIP directory entry takes no data");
  // Subtracting avoids an overflow in the sum. It cannot wrap, because this test guards each
  // increase of e.size.
  if (bytes.size() > kZipWriterMaxEntryBytes - e.size) return fail("ZIP entry is too large");
  e.crc = static_cast<uint32_t>(
      crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  e.size += bytes.size();
  if (!s.deflating) {
    e.compressed += bytes.size();
    return s.append(std::string_view(bytes.data(), bytes.size()));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // Keeps each step within zlib's narrower length type: 150,000 bytes go in as 65,536, 65,536
    // and 18,928. pump uses up a step before the next one replaces it.
    const size_t step = std::min<size_t>(bytes.size() - done, kDeflateChunk);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + done));
    s.z.avail_in = static_cast<uInt>(step);
    VANTOR_TRY_VOID(s.pump(Z_NO_FLUSH));
    done += step;
  }
  return {};
}

Status ZipWriter::end_entry() {
  Impl& s = *impl_;
  if (!s.open) return fail("ZIP entry ended out of order");
  Entry& e = s.entries.back();
  if (s.deflating) {
    // No new input remains; Z_FINISH drains what zlib still holds.
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    VANTOR_TRY_VOID(s.pump(Z_FINISH));
    deflateEnd(&s.z);
    s.deflating = false;
  }
  // Deflate can enlarge data that does not compress, so the limit on the input does not cover the
  // output.
  if (e.compressed > kZipWriterMaxEntryBytes) return fail("ZIP entry is too large");
  std::string patch;
  put32(patch, e.crc);
  put32(patch, e.compressed);
  put32(patch, e.size);
  // The checksum follows the signature (4 bytes) and five 2-byte fields: 4 + 10 = 14. The two
  // sizes come right after it.
  VANTOR_TRY_VOID(s.write_at(e.offset + 14, patch));
  s.open = false;
  return {};
}

Status ZipWriter::finish() {
  Impl& s = *impl_;
  if (s.open || s.finished) return fail("ZIP archive finished out of order");
  // Set before anything is written, so a finish that fails cannot be repeated.
  s.finished = true;
  const uint64_t cd_offset = s.pos;
  std::string cd;
  for (const Entry& e : s.entries) {
    // Only the offset can need 64 bits here; the sizes rely on kZipWriterMaxEntryBytes fitting a
    // 32-bit field.
    const bool wide = e.offset >= kMax32;
    put32(cd, kCentralSignature);
    put16(cd, kMadeByUnix | (wide ? kVersionZip64 : kVersionPlain));
    put16(cd, wide ? kVersionZip64 : kVersionPlain);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, kZipWriterDosTime);
    put16(cd, kZipWriterDosDate);
    put32(cd, e.crc);
    put32(cd, e.compressed);
    put32(cd, e.size);
    put16(cd, e.name.size());
    // The extra field takes 2 bytes of tag, 2 of length and 8 of offset.
    put16(cd, wide ? 12 : 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    const uint32_t mode = e.directory ? kZipWriterDirectoryMode : kZipWriterFileMode;
    // The Unix mode fills the upper half, and 0x10 is the DOS directory attribute.
    put32(cd, (static_cast<uint64_t>(mode) << 16) | (e.directory ? 0x10 : 0));
    put32(cd, wide ? kMax32 : e.offset);
    cd += e.name;
    if (wide) {
      put16(cd, 0x0001);
      put16(cd, 8);
      put64(cd, e.offset);
    }
  }
  const uint64_t count = s.entries.size();
  const uint64_t cd_size = cd.size();
  // 65,534 entries still fit the plain end record, while 65,535 need the ZIP64 one.
  const bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32;
  std::string end;
  if (zip64) {
    // Holds because the directory is appended at cd_offset and the end records directly after it.
    const uint64_t record_offset = cd_offset + cd_size;
    put32(end, kZip64EndSignature);
    // Counts the bytes after this field: two of 2, two of 4 and four of 8 make 44.
    put64(end, 44);
    put16(end, kMadeByUnix | kVersionZip64);
    put16(end, kVersionZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_offset);
    put32(end, kZip64LocatorSignature);
    put32(end, 0);
    put64(end, record_offset);
    put32(end, 1);
  }
  put32(end, kEocdSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, count >= kMax16 ? kMax16 : count);
  put16(end, count >= kMax16 ? kMax16 : count);
  put32(end, cd_size >= kMax32 ? kMax32 : cd_size);
  put32(end, cd_offset >= kMax32 ? kMax32 : cd_offset);
  put16(end, 0);
  VANTOR_TRY_VOID(s.append(cd));
  return s.append(end);
}

}  // namespace vantor::game
