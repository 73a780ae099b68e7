#include "support/test_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace vantor::test {

namespace {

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
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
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
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint32_t size = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    const uint32_t method = e.deflate ? 8 : 0;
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

}  // namespace vantor::test
