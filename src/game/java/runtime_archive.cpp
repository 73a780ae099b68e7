/*
 * Unpacks a ZIP or a gzip-compressed tar into a directory while trusting none of the names, sizes
 * or links it reads. Each entry's path and declared size are checked before anything is written
 * for it. Directories and regular files are written during the walk; links are only collected, and
 * create_pending_links makes them after the last entry. For tar, the decompressed bytes pass
 * TarHeaderWatch on their way to libarchive, and a refusal stored there is looked at before the
 * reader's own result.
 */
#include "game/java/runtime_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/files.h"

namespace vantor::game::java {

namespace {

namespace fs = std::filesystem;

// Size of the one buffer that write_entry_file reuses for a whole entry, so memory use does not
// grow with the entry.
constexpr size_t kCopyChunkBytes = 64 * 1024;
// Only these modes are ever given to extracted files: no set-id, sticky or shared-write bits.
constexpr int kExecutableFileMode = 0755;
// The archive's own mode decides just between these two: with any execute bit set, 0700 becomes
// 0755, while 0640 becomes 0644.
constexpr int kPlainFileMode = 0644;
// Applied to the Unix mode of a ZIP entry: 0120777 & 0170000 gives 0120000, a symbolic link, while
// 0100644 gives 0100000, a regular file.
constexpr unsigned kUnixFileTypeMask = 0170000;
constexpr unsigned kUnixSymlinkType = 0120000;

// A link held back until the files and directories are written. The path is relative to the
// destination and has already passed check_runtime_archive_path.
struct PendingLink {
  fs::path path;
  // Unresolved text from the archive: relative to the link's own directory for a symbolic link, to
  // the archive root for a hard one.
  std::string target;
  bool hard = false;
};

// Relies on lossy_utf8 altering invalid sequences, so text that comes back unchanged had none.
bool is_valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

// Backslash and colon are refused at any position, which rules out Windows separators and prefixes
// such as C:, while a slash is refused only in front. Parent components are not looked for here;
// both callers handle ".." part by part.
bool has_unsafe_characters(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find(':') != std::string_view::npos ||
         (!s.empty() && s.front() == '/');
}

// Splits at slashes; empty parts (doubled or trailing slashes) are no components.
std::vector<std::string_view> components(std::string_view s) {
  // The views point into the caller's text and must not outlive it.
  std::vector<std::string_view> out;
  size_t start = 0;
  // Start may equal the size once, after a trailing slash, and that round adds nothing: "a//b/"
  // yields "a" and "b".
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

// The caller keeps the total across entries. Sizes are the declared ones, so an oversized archive
// is refused before the entry is unpacked, and write_entry_file later holds the content to that
// same declaration. The index counts from zero, so index 149,999 passes and 150,000 is refused.
Status check_limits(uint64_t index, uint64_t& total, uint64_t size) {
  // Tested before adding, because the unsigned sum would otherwise wrap to a small total and pass
  // the limit below.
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
  // The root itself is neither created nor checked, and an empty `rel`, as for a file at the top
  // level, succeeds without doing anything.
  fs::path current = root;
  for (const fs::path& part : rel) {
    current /= part;
    auto status = platform::file_status(current, /*follow_links=*/false);
    if (!status) {
      // Only a missing name leads to creation; other lookup errors, such as denied access, end the
      // extraction.
      if (status.error().os_code() != ENOENT) return fail(std::move(status.error()));
      auto made = platform::create_dir(current);
      // The directory may have appeared between the lookup and the creation, so a failed creation
      // still counts as success if a real directory now stands there.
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
  // O_EXCL makes a second entry with the same name fail instead of overwriting the first, and it
  // also refuses a link already standing at that name.
  VANTOR_TRY(platform::UniqueFd fd,
             platform::open_nofollow(root / rel, O_WRONLY | O_CREAT | O_EXCL,
                                     executable ? kExecutableFileMode : kPlainFileMode));
  std::vector<char> buffer(kCopyChunkBytes);
  uint64_t written = 0;
  while (true) {
    VANTOR_TRY(size_t n, read(buffer.data(), buffer.size()));
    if (n == 0) break;
    // Since written never exceeds declared, the subtraction cannot wrap. With 100 bytes declared
    // and 64 written, a chunk of 40 is refused because only 36 remain, and none of that chunk
    // reaches the file.
    if (n > declared - written) return fail(std::string(kEntryTooLarge));
    VANTOR_TRY_VOID(platform::write_fd_all(fd.get(), std::string_view(buffer.data(), n)));
    written += n;
  }
  return {};
}

// Walks `rel` below the canonical destination, creating what is missing; each step must stay
// inside the destination, whatever links it passes through.
Result<fs::path> prepare_link_parent(const fs::path& root, const fs::path& rel) {
  // Holds a canonical path at each step, so the next component is joined to a real location.
  // Unlike create_entry_dirs, this may pass through links made earlier in the same phase.
  fs::path current = root;
  for (const fs::path& part : rel) {
    fs::path next = current / part;
    if (platform::path_absent(next)) {
      auto made = platform::create_dir(next);
      if (!made && !platform::is_dir_following(next)) return fail(std::move(made.error()));
    }
    VANTOR_TRY(fs::path canonical, platform::canonical_path(next));
    // Checked before descending, so the next directory is created only below a parent already
    // found inside the root.
    if (!platform::path_within(canonical, root))
      return fail("Runtime archive link parent escapes extraction directory");
    current = std::move(canonical);
  }
  return current;
}

Status create_pending_links(const CancelFlag& cancel, const fs::path& destination,
                            const std::vector<PendingLink>& links) {
  // path_within is given canonical paths below, so the root has to be in the same form.
  VANTOR_TRY(fs::path root, platform::canonical_path(destination));
  for (const PendingLink& link : links) {
    if (cancel.is_cancelled()) return fail_cancelled();
    // A link entry named "." or "./" has an empty path after cleaning and no name to create.
    if (link.path.empty() || !link.path.has_filename()) return fail("Runtime link has no parent");
    VANTOR_TRY(fs::path parent, prepare_link_parent(root, link.path.parent_path()));
    // Run again because the resolved path was not kept in PendingLink; only the hard link branch
    // uses the result.
    VANTOR_TRY(fs::path resolved, check_runtime_link(link.path, link.target, link.hard));
    const fs::path where = parent / link.path.filename();
    if (!link.hard) {
      // Linux links have no file or directory kind; the text is stored as the archive gave it.
      VANTOR_TRY_VOID(platform::create_symlink(link.target, where));
      continue;
    }
    // The source has to exist by now, so a hard link to another link works only if that one comes
    // earlier in the list. Resolving first means the checks apply to the final file, and
    // directories are refused.
    VANTOR_TRY(fs::path source, platform::canonical_path(root / resolved));
    if (!platform::path_within(source, root) || !platform::is_real_file(source))
      return fail("Unsafe runtime archive hard link");
    VANTOR_TRY_VOID(platform::create_hard_link(source, where));
  }
  // A second pass is needed because a symbolic link may name one that is created later. It also
  // follows links on disk, which the text check cannot: if d/x points to ../e/f, then x/.. read
  // from d is d as text, but e on disk.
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
  // Closes the archive without writing changes, which suits a handle used only for reading.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The message comes from the handle, so it has to be fetched while the archive is still open.
ErrorChain zip_archive_error(zip_t* z) { return archive_error(zip_strerror(z)); }

Status extract_zip(const CancelFlag& cancel, const fs::path& archive, const fs::path& destination) {
  int code = 0;
  // ZIP_CHECKCONS asks libzip for stricter consistency checks and makes opening fail when they do.
  std::unique_ptr<zip_t, ZipCloser> za(
      zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  // Without a handle only the numeric code tells what happened; it is turned into text through a
  // temporary error object, which may be released only after the text is copied.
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
    // The raw flag returns the name bytes unconverted, so the UTF-8 check judges what the archive
    // really holds.
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(zip_archive_error(za.get()));
    const std::string_view name(raw_name);
    VANTOR_TRY(fs::path rel, check_runtime_archive_path(name));
    zip_stat_t st;
    zip_stat_init(&st);
    // A size that libzip does not mark as valid is refused, because both the running total and the
    // per-entry cap rest on it.
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return fail(zip_archive_error(za.get()));
    VANTOR_TRY_VOID(check_limits(index, total, st.size));

    // Tested on the raw name, since the cleaned path no longer has its trailing slash.
    if (name.ends_with('/')) {
      VANTOR_TRY_VOID(create_entry_dirs(destination, rel));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) != 0)
      return fail(zip_archive_error(za.get()));
    // Archives made on Unix keep the file mode in the upper 16 bits of the attributes. For other
    // systems the mode counts as 0, so their entries become plain, non-executable files and never
    // links.
    const unsigned unix_mode = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
    const bool is_link =
        opsys == ZIP_OPSYS_UNIX && (unix_mode & kUnixFileTypeMask) == kUnixSymlinkType;
    // The target is collected in memory, so its declared size is limited before reading starts.
    if (is_link && st.size > kMaxZipLinkTargetBytes)
      return fail("Runtime archive link target is too long");

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), index, 0));
    if (!file) return fail(zip_archive_error(za.get()));
    // Captures the open entry by reference and is therefore usable only within this round of the
    // loop.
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
        // Keeps the collected text within the declared size, and so within kMaxZipLinkTargetBytes
        // too.
        if (target.size() + n > st.size) return fail(std::string(kEntryTooLarge));
        target.append(buffer, n);
      }
      // Fails early on a bad target, and has to come before the path and the text are moved into
      // the list.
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

// Prefers libarchive's text, then a positive code as a system error, then a fixed message. Codes
// that are not positive are not system error numbers.
ErrorChain libarchive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  if (int code = archive_errno(a); !text && code > 0) return ErrorChain::os(code);
  return archive_error(text ? text : "Cannot read the archive");
}

// The tar reader folds contiguous files into regular files and consumes pax global headers
// without showing them, so the raw header blocks are watched as they stream past.
class TarHeaderWatch {
 public:
  // The refusal, once a header of a refused kind went past.
  const std::optional<std::string>& refusal() const { return refusal_; }

  // Takes chunks cut at arbitrary places. Bytes before next_header_ are body or padding and are
  // skipped, or kept for a pax header; the others are gathered into one block and parsed. Once
  // done_ is set, input is ignored.
  void feed(const char* data, size_t n) {
    while (n > 0 && !done_) {
      if (offset_ < next_header_) {
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(n, next_header_ - offset_));
        // Padding is skipped but not stored: a pax body of 30 bytes occupies 512 in the stream, of
        // which 30 are kept.
        if (capturing_pax_) pax_.append(data, std::min(skip, pax_wanted_ - pax_.size()));
        offset_ += skip;
        data += skip;
        n -= skip;
        if (capturing_pax_ && offset_ >= pax_end_) finish_pax();
        continue;
      }
      // A header may be split between chunks: with 500 bytes held and 100 arriving, 12 complete
      // the block and the other 88 go round the loop again.
      const size_t take = std::min(n, kBlock - have_);
      std::copy(data, data + take, block_.begin() + static_cast<std::ptrdiff_t>(have_));
      have_ += take;
      offset_ += take;
      data += take;
      n -= take;
      if (have_ == kBlock) {
        have_ = 0;
        parse_header();
      }
    }
  }

 private:
  static constexpr size_t kBlock = 512;
  // An extended header larger than this is not expected in a runtime archive.
  static constexpr size_t kMaxPaxBytes = 64 * 1024;

  // Skips leading spaces and stops at the first character that is not an octal digit, such as a
  // closing NUL: "0000644" gives 420. An empty field gives 0.
  static uint64_t octal(std::string_view field) {
    uint64_t value = 0;
    for (char c : field) {
      if (c == ' ' && value == 0) continue;
      if (c < '0' || c > '7') break;
      value = value * 8 + static_cast<uint64_t>(c - '0');
    }
    return value;
  }

  uint64_t size_field() const {
    const auto lead = static_cast<unsigned char>(block_[124]);
    // A set top bit marks a binary number, used for sizes that do not fit the octal digits: the
    // low six bits of this byte, then eleven more bytes, highest first. Final bytes 0x02 0x00
    // after zeros mean 512.
    if (lead & 0x80) {
      uint64_t value = lead & 0x3F;
      for (size_t i = 125; i < 136; ++i) value = (value << 8) | static_cast<unsigned char>(block_[i]);
      return value;
    }
    return octal(std::string_view(block_.data() + 124, 12));
  }

  bool checksum_ok() const {
    uint64_t sum = 0;
    // The checksum field counts as eight spaces, because the sum is defined that way and cannot
    // include itself.
    for (size_t i = 0; i < kBlock; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block_[i]);
    return sum == octal(std::string_view(block_.data() + 148, 8));
  }

  // Used only for the refusal message. A field that fills its whole width has no NUL, and then all
  // of it is taken.
  std::string entry_name() const {
    auto field = [&](size_t at, size_t length) {
      std::string_view text(block_.data() + at, length);
      return std::string(text.substr(0, text.find('\0')));
    };
    std::string name = field(0, 100);
    if (std::string_view(block_.data() + 257, 5) == "ustar") {
      std::string prefix = field(345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    return lossy_utf8(name);
  }

  void parse_header() {
    // Two zero blocks in a row end a tar archive. After a single one the next block is still read
    // as a header, and a header with content resets the count.
    if (std::all_of(block_.begin(), block_.end(), [](char c) { return c == 0; })) {
      next_header_ = offset_;
      if (++zero_blocks_ == 2) done_ = true;
      return;
    }
    zero_blocks_ = 0;
    // Out of step with the stream (or not a tar stream): the reader itself decides from here.
    if (!checksum_ok()) {
      done_ = true;
      return;
    }
    const char type = block_[156];
    // Type '7' is a contiguous file, 'g' a pax global header and 'S' a GNU sparse file. Setting
    // done_ keeps the first refusal from being replaced.
    if (type == '7' || type == 'g' || type == 'S') {
      refusal_ = format_context("Unsupported special file in runtime archive: {}", entry_name());
      done_ = true;
      return;
    }
    uint64_t size = size_field();
    const bool extension = type == 'x' || type == 'L' || type == 'K';
    // A size from a pax header replaces the one in the next real entry, passing over extension
    // headers in between. It is then dropped, so it cannot affect the entry after that.
    if (!extension && pax_size_) size = *pax_size_;
    if (!extension) pax_size_.reset();
    // Bodies fill whole blocks: 513 bytes take 1024, 512 take 512 and 0 take none.
    const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    next_header_ = offset_ + padded;
    if (type == 'x') {
      // Refused rather than skipped, since a size record missed inside it would put the watch out
      // of step with the following headers.
      if (size > kMaxPaxBytes) {
        refusal_ = "Unsupported extended header in runtime archive";
        done_ = true;
        return;
      }
      capturing_pax_ = true;
      pax_.clear();
      pax_wanted_ = static_cast<size_t>(size);
      pax_end_ = offset_ + size;
      // With no body, feed would never reach the end of the capture, and the next entry's body
      // would be taken for pax text.
      if (size == 0) finish_pax();
    }
  }

  // "LENGTH key=value\n" records; only the size of the next entry matters here.
  void finish_pax() {
    capturing_pax_ = false;
    std::string_view text(pax_);
    while (!text.empty()) {
      const size_t space = text.find(' ');
      if (space == std::string_view::npos) break;
      // The length covers the whole record, including its own digits, the space and the newline.
      // In "16 size=1048576\n" the space is at 2, so the record is the 12 characters from position
      // 3.
      uint64_t length = 0;
      for (char c : text.substr(0, space)) {
        if (c < '0' || c > '9') return;
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      // Keeps the subtraction below from wrapping and remove_prefix within the text. A malformed
      // record ends the parsing, but a size found before it stays in force.
      if (length <= space + 1 || length > text.size()) return;
      std::string_view record = text.substr(space + 1, static_cast<size_t>(length) - space - 2);
      if (record.starts_with("size=")) {
        uint64_t value = 0;
        for (char c : record.substr(5)) {
          if (c < '0' || c > '9') break;
          value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        // With several size records the last one wins.
        pax_size_ = value;
      }
      text.remove_prefix(static_cast<size_t>(length));
    }
  }

  std::array<char, kBlock> block_{};
  size_t have_ = 0;
  // Position in the decompressed stream, counting all bytes consumed so far.
  uint64_t offset_ = 0;
  // Where the next header block starts; at 0 initially, so the very first block is taken for a
  // header.
  uint64_t next_header_ = 0;
  int zero_blocks_ = 0;
  bool done_ = false;
  bool capturing_pax_ = false;
  std::string pax_;
  size_t pax_wanted_ = 0;
  uint64_t pax_end_ = 0;
  // Set by finish_pax and used up by the next entry that is not an extension header.
  std::optional<uint64_t> pax_size_;
  std::optional<std::string> refusal_;
};

// Decompresses the archive once and hands the tar reader the bytes through the watch.
struct WatchedStream {
  // Borrowed, not owned; extract_tar_gz keeps the reader alive for as long as this stream is used.
  struct archive* raw = nullptr;
  TarHeaderWatch watch;
  // libarchive reads from this memory after the callback returns, so it must not be resized or
  // moved between calls.
  std::vector<char> buffer;

  static la_ssize_t read(struct archive* tar, void* user, const void** out) {
    auto* self = static_cast<WatchedStream*>(user);
    // The block holding a refused header has already been handed over when the refusal is noticed,
    // and only the following read fails here. Callers therefore also check the refusal after their
    // libarchive calls.
    if (self->watch.refusal()) {
      archive_set_error(tar, EINVAL, "%s", self->watch.refusal()->c_str());
      return -1;
    }
    const la_ssize_t n = archive_read_data(self->raw, self->buffer.data(), self->buffer.size());
    if (n < 0) {
      const char* text = archive_error_string(self->raw);
      archive_set_error(tar, archive_errno(self->raw) > 0 ? archive_errno(self->raw) : EIO, "%s",
                        text ? text : "Cannot read the archive");
      return -1;
    }
    self->watch.feed(self->buffer.data(), static_cast<size_t>(n));
    *out = self->buffer.data();
    return n;
  }
};

// Chains two readers: the first undoes gzip and treats the result as one opaque entry, the second
// parses that as tar through WatchedStream.
Status extract_tar_gz(const CancelFlag& cancel, const fs::path& archive,
                      const fs::path& destination) {
  std::unique_ptr<struct archive, ArchiveCloser> raw(archive_read_new());
  if (!raw) return fail(archive_error("Cannot create an archive reader"));
  archive_read_support_filter_gzip(raw.get());
  archive_read_support_format_raw(raw.get());
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(archive, O_RDONLY));
  if (archive_read_open_fd(raw.get(), fd.get(), kTarReadBufferBytes) != ARCHIVE_OK)
    return fail(libarchive_error(raw.get()));
  struct archive_entry* stream_entry = nullptr;
  // The raw format presents the whole decompressed stream as a single entry, whose header has to
  // be read before its data.
  if (archive_read_next_header(raw.get(), &stream_entry) != ARCHIVE_OK)
    return fail(libarchive_error(raw.get()));

  // Declared before the tar reader, so it is destroyed after the reader that calls back into it.
  WatchedStream stream{raw.get(), {}, std::vector<char>(kTarReadBufferBytes)};
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) return fail(archive_error("Cannot create an archive reader"));
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &stream, nullptr, &WatchedStream::read, nullptr) != ARCHIVE_OK) {
    if (stream.watch.refusal()) return fail(*stream.watch.refusal());
    return fail(libarchive_error(a.get()));
  }

  std::vector<PendingLink> links;
  uint64_t total = 0;
  for (uint64_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    // Comes before the result is judged, because libarchive can report a refused kind as an
    // ordinary entry.
    if (stream.watch.refusal()) return fail(*stream.watch.refusal());
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(libarchive_error(a.get()));
    if (cancel.is_cancelled()) return fail_cancelled();

    const char* raw_path = archive_entry_pathname(entry);
    // The first call gives null when the name cannot be expressed in the current locale, so the
    // UTF-8 form is tried next.
    if (!raw_path) raw_path = archive_entry_pathname_utf8(entry);
    if (!raw_path) return fail("Non-UTF-8 runtime archive path");
    const std::string_view path(raw_path);
    VANTOR_TRY(fs::path rel, check_runtime_archive_path(path));
    const la_int64_t header_size = archive_entry_size(entry);
    VANTOR_TRY_VOID(
        check_limits(index, total, header_size > 0 ? static_cast<uint64_t>(header_size) : 0));

    // Hard links are reported through their own field and not by the file type, so this is asked
    // before the type is used.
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
    // Refuses devices, pipes and sockets, as well as sparse files that the header watch did not
    // recognise by type.
    if (type != AE_IFREG || archive_entry_sparse_count(entry) > 0)
      return fail(format_context("Unsupported special file in runtime archive: {}", path));
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    ChunkReader read = [&](char* buffer, size_t size) -> Result<size_t> {
      la_ssize_t n = archive_read_data(a.get(), buffer, size);
      if (stream.watch.refusal()) return fail(*stream.watch.refusal());
      if (n < 0) return fail(libarchive_error(a.get()));
      return static_cast<size_t>(n);
    };
    VANTOR_TRY_VOID(write_entry_file(destination, rel,
                                     header_size > 0 ? static_cast<uint64_t>(header_size) : 0,
                                     executable, read));
  }
  if (stream.watch.refusal()) return fail(*stream.watch.refusal());
  return create_pending_links(cancel, destination, links);
}

}  // namespace

// Works on text alone. "./bin//java" becomes "bin/java", while "a/../b" is refused although it
// would stay inside. The name "." gives an empty path, which creates nothing as a directory and is
// refused as a link.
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

// Never touches the disk, so links along the way are not seen; create_pending_links covers those.
// For a symbolic link at lib/a/x, the target "../b" starts from lib/a and gives lib/b, while
// "../../../b" runs out of components and fails. A hard link starts with no components.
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

// The format is taken from `is_zip` alone and is not guessed from the content.
Status extract_runtime_archive(const CancelFlag& cancel, const fs::path& archive,
                               const fs::path& destination, bool is_zip) {
  return is_zip ? extract_zip(cancel, archive, destination)
                : extract_tar_gz(cancel, archive, destination);
}

}  // namespace vantor::game::java
