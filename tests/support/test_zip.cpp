/*
 * Writes ZIP archives byte by byte into a string, with a sound structure or with chosen fields
 * falsified. Both writers go through the entries once, adding each local header and its data to
 * the body while collecting the matching central directory records in a second string. The
 * directory and the end records follow the last entry, because they hold offsets and sizes known
 * only then. make_zip() covers names, modes and a false size; build_zip() lets a test override
 * many more fields and can add ZIP64 records.
 */
#include "support/test_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace vantor::test {

namespace {

// ZIP numbers are little-endian: 0x0403 is written as the bytes 03 04. Higher bits of the value
// are cut off.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib header and checksum, which is what
  // ZIP method 8 stores.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflate() is called once with Z_FINISH, so the buffer must hold the whole result from the
  // start; deflateBound gives that upper limit.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string body;
  std::string central;
  for (const ZipEntry& e : entries) {
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    // The checksum covers the uncompressed data, so it stays right even when declared_size is
    // false.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint32_t size = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    const uint32_t method = e.deflate ? 8 : 0;
    // Taken before the local header is written, as the directory record must point at that
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(body.size());

    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, 0);
    put16(body, method);
    put16(body, 0);
    put16(body, 0x21);
    put32(body, crc);
    put32(body, static_cast<uint32_t>(stored.size()));
    put32(body, size);
    put16(body, static_cast<uint32_t>(e.name.size()));
    put16(body, 0);
    body += e.name;
    body += stored;

    put32(central, 0x02014b50);
    // The upper byte names the host system, 3 for Unix, and the lower one the version 2.0. Without
    // a mode the host byte is 0.
    put16(central, e.unix_mode ? (3u << 8) | 20u : 20u);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // A Unix mode sits in the upper 16 bits of the external attributes: 0120777 is 0xA1FF and
    // becomes 0xA1FF0000.
    put32(central, e.unix_mode ? (*e.unix_mode << 16) : 0);
    put32(central, offset);
    central += e.name;
  }
  const uint32_t central_offset = static_cast<uint32_t>(body.size());
  body += central;
  put32(body, 0x06054b50);
  put16(body, 0);
  put16(body, 0);
  put16(body, static_cast<uint32_t>(entries.size()));
  put16(body, static_cast<uint32_t>(entries.size()));
  put32(body, static_cast<uint32_t>(central.size()));
  put32(body, central_offset);
  put16(body, 0);
  return body;
}

std::string zip64_extra(const std::vector<uint64_t>& values) {
  std::string out;
  put16(out, 0x0001);
  // The length counts the values alone, without this four-byte head: two values give 16.
  put16(out, static_cast<uint32_t>(values.size() * 8));
  for (uint64_t v : values) {
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    put32(out, static_cast<uint32_t>(v >> 32));
  }
  return out;
}

std::string build_zip(const RawZip& zip) {
  // Starting from the prefix makes the recorded offsets count it: after a 10-byte prefix the first
  // entry is at 10.
  std::string body = zip.prefix;
  std::string central;
  for (const RawZipEntry& e : zip.entries) {
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint32_t method = e.deflate ? 8 : 0;
    const uint32_t offset = static_cast<uint32_t>(body.size());
    const std::string local_name = e.local_name.value_or(e.name);
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, e.flags);
    put16(body, method);
    put16(body, 0);
    put16(body, 0x21);
    put32(body, crc);
    // Local headers carry the true sizes; compressed_field and size_field alter the directory
    // record alone.
    put32(body, static_cast<uint32_t>(stored.size()));
    put32(body, static_cast<uint32_t>(e.data.size()));
    put16(body, static_cast<uint32_t>(local_name.size()));
    put16(body, 0);
    body += local_name;
    body += stored;

    put32(central, 0x02014b50);
    put16(central, e.made_by);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, e.compressed_field.value_or(static_cast<uint32_t>(stored.size())));
    put32(central, e.size_field.value_or(static_cast<uint32_t>(e.data.size())));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, static_cast<uint32_t>(e.central_extra.size()));
    put16(central, static_cast<uint32_t>(e.comment.size()));
    put16(central, e.disk_start);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, e.offset_field.value_or(offset));
    central += e.name;
    central += e.central_extra;
    central += e.comment;
  }
  const uint64_t cd_offset = body.size();
  body += central;
  body += zip.before_footer;
  const uint64_t count = zip.entries.size();
  if (zip.zip64) {
    const uint64_t record = body.size();
    put32(body, 0x06064b50);
    // The record size leaves out the signature and this size field, 12 of the record's 56 bytes,
    // hence 44.
    const uint64_t size = zip.zip64_record_size.value_or(44);
    put32(body, static_cast<uint32_t>(size));
    put32(body, static_cast<uint32_t>(size >> 32));
    put16(body, 45);
    put16(body, 45);
    put32(body, 0);
    put32(body, 0);
    const uint64_t disk_entries = zip.zip64_disk_entries.value_or(count);
    const uint64_t total = zip.zip64_total.value_or(count);
    for (uint64_t v : {disk_entries, total, static_cast<uint64_t>(central.size()), cd_offset}) {
      put32(body, static_cast<uint32_t>(v));
      put32(body, static_cast<uint32_t>(v >> 32));
    }
    put32(body, 0x07064b50);
    put32(body, zip.locator_disk.value_or(0));
    const uint64_t at = zip.locator_offset.value_or(record);
    put32(body, static_cast<uint32_t>(at));
    put32(body, static_cast<uint32_t>(at >> 32));
    put32(body, zip.locator_disks.value_or(1));
  }
  put32(body, 0x06054b50);
  put16(body, zip.disk.value_or(0));
  put16(body, zip.cd_disk.value_or(0));
  const uint16_t entries16 = zip.zip64 ? 0xFFFF : static_cast<uint16_t>(count);
  // An overridden total also serves as this disk's count unless that has its own override:
  // total_entries 5 alone writes 5 twice.
  put16(body, zip.disk_entries.value_or(zip.total_entries.value_or(entries16)));
  put16(body, zip.total_entries.value_or(entries16));
  put32(body, zip.cd_size.value_or(zip.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(central.size())));
  put32(body, zip.cd_offset.value_or(zip.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(cd_offset)));
  put16(body, zip.comment_length.value_or(static_cast<uint16_t>(zip.comment.size())));
  body += zip.comment;
  body += zip.trailing;
  return body;
}

}  // namespace vantor::test
