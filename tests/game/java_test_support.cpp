/*
 * Builds the fixtures for the Java tests: shell scripts laid out like a Java home, and ZIP and
 * tar.gz archives assembled byte by byte. Writing the formats by hand allows entries that ordinary
 * tools would refuse to create, such as escaping names, odd type flags or false sizes. Builder
 * calls collect entries and can be chained; bytes() or gz_bytes() then renders the archive, and
 * write() puts it on disk. Both formats store their data uncompressed and share crc32 and the
 * little-endian put helpers.
 */
#include "java_test_support.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace vantor::test {

namespace fs = std::filesystem;

namespace {

// Low byte first, as ZIP and gzip require: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// Creates missing parent directories and replaces an existing file. A failure throws, so a test
// does not go on with a broken fixture.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Nothing is special inside single quotes except the quote itself, so each one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// The CRC-32 shared by ZIP and gzip, in its reflected form. The table is computed on the first
// call and kept. The text "123456789" gives 0xCBF43926, a handy check after a change.
uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Each start of the script appends one line, so the line count is the number of runs. A JVM that
// was never started has no file and counts as 0.
int FakeJvm::runs() const {
  std::ifstream in(runs_file());
  int n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

std::string java_version_output(uint32_t major) {
  return "openjdk version \"" + std::to_string(major) +
         ".0.2\" 2024-01-16\nOpenJDK Runtime Environment (build " + std::to_string(major) +
         ".0.2+13)\nOpenJDK 64-Bit Server VM (build " + std::to_string(major) +
         ".0.2+13, mixed mode)\n";
}

FakeJvmOptions fake_java(uint32_t major) {
  return FakeJvmOptions().with_output(java_version_output(major));
}

FakeJvm make_fake_jvm(const fs::path& home, const FakeJvmOptions& options) {
  FakeJvm jvm{home};
  // The run is logged first, so it counts whatever options.before does. That option is inserted as
  // shell code, while the path and output are quoted. The output goes to stderr, where java
  // -version prints, and '%s' keeps percent signs and backslashes in it literal.
  std::string script = "#!/bin/sh\necho run >> " + shell_quote(jvm.runs_file().string()) + "\n" +
                       options.before + "\nprintf '%s' " + shell_quote(options.output) +
                       " >&2\nexit " + std::to_string(options.exit_code) + "\n";
  write_bytes(jvm.java(), script);
  // A file created through a stream is not executable, so the script could not be started without
  // this.
  fs::permissions(jvm.java(), fs::perms(0755));
  if (options.javac) {
    write_bytes(home / "bin" / "javac", "#!/bin/sh\nexit 0\n");
    fs::permissions(home / "bin" / "javac", fs::perms(0755));
  }
  // The content holds no version number, so the major can be learned only by running the script.
  if (options.release) write_bytes(home / "release", "JAVA_VERSION=\"fake\"\n");
  return jvm;
}

// ---- ZIP -------------------------------------------------------------------------------

ZipBuilder& ZipBuilder::file(std::string name, std::string data, uint32_t mode) {
  return add({std::move(name), std::move(data), mode, true});
}
ZipBuilder& ZipBuilder::dir(std::string name) { return add({std::move(name), {}, 040755, true}); }
// ZIP has no link field: the target is stored as the entry's data, and the file type in the mode,
// 0120000, marks it as a link.
ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
  return add({std::move(name), std::move(target), 0120777, true});
}
ZipBuilder& ZipBuilder::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

// Local headers and data go to out while the directory records collect in central, because the
// directory has to follow all the entries.
std::string ZipBuilder::bytes() const {
  // DOS dates count months and days from 1, so an all-zero date would be invalid.
  constexpr uint16_t kDosTime = 0, kDosDate = (1 << 5) | 1;  // 1980-01-01
  std::string out, central;
  for (const Entry& e : entries_) {
    // Taken before the header is written, as the directory record must point at its first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32(e.data);
    const auto size = static_cast<uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    // A high byte of 3 declares a Unix origin, which tells readers to look for a mode in the
    // external attributes.
    put16(central, e.unix ? (3u << 8) | 20 : 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The mode fills the upper half: a link's 0120777 is 0xA1FF and becomes 0xA1FF0000.
    put32(central, e.unix ? e.unix_mode << 16 : 0);
    put32(central, offset);
    central += e.name;
  }
  const uint64_t central_offset = out.size();
  const uint64_t count = entries_.size();
  out += central;
  // The closing record has only 16 bits for the entry count, so larger archives need a ZIP64
  // record and a locator pointing to it.
  if (count > 0xFFFF) {
    const uint64_t zip64_offset = out.size();
    put32(out, 0x06064b50);
    // Counts the bytes after this field: two of 2, two of 4 and four of 8 make 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // 0xFFFF sends the reader to the ZIP64 record for the true count.
  put16(out, count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  put16(out, count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(central_offset));
  put16(out, 0);
  return out;
}

fs::path ZipBuilder::write(const fs::path& path) const {
  write_bytes(path, bytes());
  return path;
}

// ---- tar.gz ----------------------------------------------------------------------------

TarBuilder& TarBuilder::file(std::string name, std::string data, uint32_t mode) {
  return raw(std::move(name), '0', std::move(data), {}, mode);
}
TarBuilder& TarBuilder::dir(std::string name) { return raw(std::move(name), '5', {}, {}, 0755); }
TarBuilder& TarBuilder::symlink(std::string name, std::string target) {
  return raw(std::move(name), '2', {}, std::move(target), 0777);
}
TarBuilder& TarBuilder::hardlink(std::string name, std::string target) {
  return raw(std::move(name), '1', {}, std::move(target), 0644);
}

// Writes whatever type flag it is given. declared_size changes only the header field, so an entry
// can claim gigabytes and carry a single byte.
TarBuilder& TarBuilder::raw(std::string name, char type, std::string data, std::string link,
                            uint32_t mode, std::optional<uint64_t> declared_size) {
  if (name.size() > 100 || link.size() > 100) throw std::runtime_error("tar name too long");
  std::string h(512, '\0');
  auto octal = [&](size_t at, size_t width, uint64_t value) {
    std::string digits(width - 1, '0');
    // Fills digits from the right, three bits each: 0755 in a field of 8 becomes "0000755", and
    // the zero byte already there ends it. Bits that do not fit are lost.
    for (size_t i = width - 1; i-- > 0; value >>= 3)
      digits[i] = static_cast<char>('0' + (value & 7));
    h.replace(at, width - 1, digits);
  };
  h.replace(0, name.size(), name);
  octal(100, 8, mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, declared_size.value_or(data.size()));
  octal(136, 12, 0);
  h[156] = type;
  h.replace(157, link.size(), link);
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  // The checksum is defined with its own field read as eight spaces, so this must come after every
  // other field is set and before the sum.
  h.replace(148, 8, "        ");
  uint32_t sum = 0;
  for (unsigned char c : h) sum += c;
  std::string chk(6, '0');
  for (size_t i = 6; i-- > 0; sum >>= 3) chk[i] = static_cast<char>('0' + (sum & 7));
  h.replace(148, 8, chk + std::string("\0 ", 2));
  tar_ += h;
  tar_ += data;
  // Data is padded to whole 512-byte blocks: 10 bytes get 502 zeros, and an exact multiple gets
  // none.
  if (data.size() % 512) tar_.append(512 - data.size() % 512, '\0');
  return *this;
}

// Two zero blocks mark the end. They are added to a copy, so the builder can still take entries
// afterwards.
std::string TarBuilder::tar_bytes() const { return tar_ + std::string(1024, '\0'); }

std::string gzip_stored(std::string_view data) {
  // The explicit length is needed because the header contains zero bytes, which would otherwise
  // end the string.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  constexpr size_t kBlock = 65535;
  size_t pos = 0;
  // The body runs at least once, so empty input still yields the final block that the format
  // demands. 70000 bytes become blocks of 65535 and 4465.
  do {
    size_t n = std::min(kBlock, data.size() - pos);
    bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    put16(out, static_cast<uint32_t>(n));
    // A stored block repeats its length with all bits inverted, and readers reject a mismatch.
    put16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  // The trailer covers the uncompressed data: first its checksum, then its length.
  put32(out, crc32(data));
  put32(out, static_cast<uint32_t>(data.size()));
  return out;
}

std::string TarBuilder::gz_bytes() const { return gzip_stored(tar_bytes()); }

fs::path TarBuilder::write(const fs::path& path) const {
  write_bytes(path, gz_bytes());
  return path;
}

}  // namespace vantor::test
