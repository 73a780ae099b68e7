// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE
// clang-format on

#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <functional>
#include <optional>

#include "game/image_http/fetcher.h"
#include "game/image_http/icons.h"
#include "game/image_http/preview.h"
#include "game/image_http/raster.h"
#include "net_test_support.h"
#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::game::image_http {
namespace {

using ::testing::HasSubstr;

// ---- Images of each format, made here.

Raster gradient(uint32_t w, uint32_t h, uint32_t channels, bool sixteen = false) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.sixteen_bit = sixteen;
  // Widening before the first multiplication keeps the whole product in size_t, so a large picture
  // does not wrap at 32 bits.
  const size_t count = size_t{w} * h * channels;
  // Grey with alpha (2) and RGBA (4) are the even channel counts; grey (1) and RGB (3) carry no
  // alpha.
  const bool alpha = channels % 2 == 0;
  auto value = [&](size_t i) -> size_t {
    // The last sample of a pixel is alpha and stays fully opaque, so the pattern below touches
    // colour samples alone.
    if (alpha && i % channels == channels - 1) return sixteen ? 65535 : 255;
    // Stepping by 37 makes neighbouring samples differ and wraps at the sample width: in 8 bits,
    // sample 7 is 259 % 256 = 3.
    return (i * 37) % (sixteen ? 65536 : 256);
  };
  // One of the two vectors is filled and the other stays empty: wide for 16-bit samples, samples
  // for 8-bit ones.
  for (size_t i = 0; i < count; ++i) {
    if (sixteen)
      r.wide.push_back(static_cast<uint16_t>(value(i)));
    else
      r.samples.push_back(static_cast<uint8_t>(value(i)));
  }
  return r;
}

std::string png(uint32_t w, uint32_t h, uint32_t channels = 4, bool sixteen = false) {
  // The encoder's result is dereferenced unchecked, so callers must ask for a size and channel
  // count it can encode. The defaults give 8-bit RGBA.
  return *encode_png(gradient(w, h, channels, sixteen));
}

// A progressive JPEG whose last scan is repeated `extra` times: each repeat is another pass of
// the reader over the whole picture, in a few bytes.
std::string jpeg(uint32_t w, uint32_t h, std::optional<size_t> progressive = std::nullopt) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // through it. The standard one ends the process on a fatal error, so no return codes are checked
  // below.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and size 0, libjpeg allocates the buffer itself and may move it as it
  // grows. Pointer and size are final after jpeg_finish_compress, and the caller frees the buffer.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also clear any scan script,
  // so jpeg_simple_progression has to come after them.
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // One row of mid-grey serves for the whole picture, which keeps the encoded scans tiny.
  std::vector<unsigned char> row(size_t{w} * 3, 128);
  // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
  while (info.next_scanline < h) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the buffer is released; jpeg_destroy_compress does not free
  // it, hence the separate free.
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  free(out);
  // An engaged 0 still gives a progressive file, just without repeats; nullopt gives a baseline
  // one.
  if (progressive) {
    // FF DA starts a scan. Inside compressed data an FF byte is followed by a stuffed 00, so
    // searching backwards lands on the marker of the last scan and not on picture data.
    const size_t last_scan = bytes.rfind("\xFF\xDA");
    const size_t end = bytes.size() - 2;  // the end-of-image marker
    const std::string scan = bytes.substr(last_scan, end - last_scan);
    std::string repeats;
    for (size_t i = 0; i < *progressive; ++i) repeats += scan;
    // The copies go in front of the end-of-image marker, because a reader stops there and would
    // not see scans placed after it.
    bytes.insert(end, repeats);
  }
  return bytes;
}

int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  // UserData is the string handed to EGifOpen, so the encoded bytes collect there.
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  // giflib compares this with the count it asked for and takes a smaller one as a write error.
  return n;
}

std::string gif(int w, int h) {
  std::string bytes;
  int error = 0;
  // The address of bytes is kept in the handle, so the string has to stay in place until
  // EGifCloseFile has written the last of the file.
  GifFileType* g = EGifOpen(&bytes, gif_write, &error);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  // A GIF colour map must hold a power of two of entries. The screen descriptor takes its own
  // copy, so this one is freed separately at the end.
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  // Without a local map the image uses the screen's two colours.
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  // Columns alternate between index 0 and 1, black and white.
  for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>(x % 2);
  for (int y = 0; y < h; ++y) EGifPutLine(g, line.data(), w);
  // Closing flushes what is buffered and writes the trailer; until then the string is not a whole
  // GIF.
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return bytes;
}

std::string webp(int w, int h) {
  Raster r = gradient(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 4);
  std::vector<uint8_t> rgba(r.samples.begin(), r.samples.end());
  uint8_t* out = nullptr;
  // The fourth argument is the row stride in bytes, four per RGBA pixel with no padding between
  // rows.
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  // The buffer comes from the WebP library's allocator and goes back through its own release
  // function, after the copy above.
  WebPFree(out);
  return bytes;
}

void put16(std::string& s, uint32_t v) {
  // Low byte first, as BMP and ICO store numbers. Bits above the sixteenth are dropped: 0x12345 is
  // written as 45 23.
  s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8);
}
// The low half goes first, so 54 becomes 36 00 00 00.
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A 24-bit bottom-up bitmap, its info header first.
std::string dib24(uint32_t w, uint32_t h, uint32_t height_field) {
  std::string s;
  // The header states its own length, 40 bytes: these five fields take 16 and the six zero words
  // below take 24. height_field is separate from h because an icon states twice the rows it has.
  put32(s, 40), put32(s, w), put32(s, height_field), put16(s, 1), put16(s, 24);
  put32(s, 0), put32(s, 0), put32(s, 0), put32(s, 0), put32(s, 0), put32(s, 0);
  // Bitmap rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and are stored in
  // 32.
  const size_t stride = (w * 3 + 3) / 4 * 4;
  for (uint32_t y = 0; y < h; ++y) {
    std::string row(stride, '\0');
    // Pixels are stored blue, green, red, so offset 2 is the red sample; the others stay 0.
    for (uint32_t x = 0; x < w; ++x) row[x * 3 + 2] = static_cast<char>(200);
    s += row;
  }
  return s;
}

std::string bmp(uint32_t w, uint32_t h, size_t pad_to = 0) {
  std::string dib = dib24(w, h, h);
  std::string s = "BM";
  // The file header is 14 bytes, the signature and three 32-bit fields. The last field is the
  // offset of the pixels, 14 + 40 = 54, straight after the info header.
  put32(s, static_cast<uint32_t>(14 + dib.size())), put32(s, 0), put32(s, 14 + 40);
  s += dib;
  // Padding goes behind the pixels and is not counted in the size field, so the picture stays the
  // same while the input reaches an exact byte count. A pad_to at or below the present size
  // changes nothing.
  if (pad_to > s.size()) s.resize(pad_to, '\0');
  return s;
}

std::string ico(uint32_t w, uint32_t h, bool png_inside) {
  // A bitmap inside an icon states double its height because a one-bit mask follows the colours,
  // with rows padded to 32 bits. At 32 x 32 the mask is 4 bytes by 32 rows, 128 zero bytes, and a
  // zero bit leaves the pixel visible. An embedded PNG needs neither.
  std::string image =
      png_inside ? png(w, h) : dib24(w, h, h * 2) + std::string((w + 31) / 32 * 4 * h, '\0');
  std::string s;
  // Reserved word, type 1 for an icon, then the number of images.
  put16(s, 0), put16(s, 1), put16(s, 1);
  // Width and height have a single byte each, so the format writes 256 as 0, which the remainder
  // yields.
  s += static_cast<char>(w % 256), s += static_cast<char>(h % 256), s += '\0', s += '\0';
  // The image starts at offset 22: the 6-byte file header plus this one 16-byte directory entry.
  put16(s, 1), put16(s, 32), put32(s, static_cast<uint32_t>(image.size())), put32(s, 22);
  return s + image;
}

uint32_t be32(const std::string& s, size_t at) {
  // Going through unsigned char matters where char is signed: a byte of 0x80 would otherwise widen
  // to 0xFFFFFF80 and spoil the higher bytes.
  return (uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         static_cast<unsigned char>(s[at + 3]);
}

// "W H" of the artwork's PNG, or "none".
std::string icon_size(const std::optional<std::string>& artwork) {
  if (!artwork) return "none";
  auto bytes = decode_content_icon(*artwork);
  // Artwork that exists but fails its own decoder gets a word apart from "none", so a test can
  // tell a refused input from a bad result.
  if (!bytes) return "invalid";
  // In a PNG the width is at 16 and the height at 20, after the 8-byte signature and the length
  // and type of the first chunk.
  return std::to_string(be32(*bytes, 16)) + " " + std::to_string(be32(*bytes, 20));
}

// Runs the whole way from raw image bytes through the normalized artwork text and back to PNG
// bytes, and reads the size from those.
TEST(ContentIcons, EveryFormatIsScaledToFit48) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string size;
  };
  // The longer side becomes 48 and the other follows in proportion, also upwards: 16 x 16 grows to
  // 48 x 48, 1024 x 512 shrinks to 48 x 24. A side that would round to nothing is held at 1, as
  // for 1 x 1024. The input limit itself is still accepted, one byte more is not.
  const Case cases[] = {
      {"png wide", png(1024, 512), "48 24"},
      {"png small", png(16, 16), "48 48"},
      {"png too tall", png(1, 2000), "none"},
      {"png thin", png(1, 1024), "1 48"},
      {"png 16-bit grey", png(30, 60, 1, true), "24 48"},
      {"jpeg", jpeg(100, 50), "48 24"},
      {"gif", gif(20, 10), "48 24"},
      {"webp", webp(64, 64), "48 48"},
      {"bmp", bmp(10, 30), "16 48"},
      {"ico with bitmap", ico(32, 32, false), "48 48"},
      {"ico with png", ico(64, 32, true), "48 24"},
      {"unknown", "not an image at all", "none"},
      {"truncated png", png(16, 16).substr(0, 40), "none"},
      {"bmp at the input limit", bmp(4, 4, kMaxIconInputBytes), "48 48"},
      {"bmp over the input limit", bmp(4, 4, kMaxIconInputBytes + 1), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(icon_size(normalize_content_icon(c.bytes)), c.size);
  }
}

// The 8 x 8 samples have to be scaled up, so this shows that scaling keeps channel count and
// sample width instead of converting to one common format.
TEST(ContentIcons, PixelFormatIsKept) {
  struct Case {
    uint32_t channels;
    bool sixteen;
    int depth, colour_type;
  };
  const Case cases[] = {{1, false, 8, 0}, {2, false, 8, 4}, {3, false, 8, 2},
                        {4, false, 8, 6}, {1, true, 16, 0}, {4, true, 16, 6}};
  for (const auto& c : cases) {
    auto bytes = decode_content_icon(*normalize_content_icon(png(8, 8, c.channels, c.sixteen)));
    // ASSERT leaves the test here on failure, before the empty result would be dereferenced.
    ASSERT_TRUE(bytes);
    // Byte 24 of a PNG is the bit depth and byte 25 the colour type, right after width and height.
    // Types are 0 for grey, 2 for RGB, 4 for grey with alpha and 6 for RGBA.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[24]), c.depth) << c.channels;
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[25]), c.colour_type) << c.channels;
  }
}

TEST(ContentIcons, ArtworkChecks) {
  const std::string good = png(48, 48);
  std::string not_ihdr = good;
  // Offset 12 is the type of the first chunk. The replacement has the same length, so everything
  // behind it keeps its place.
  not_ihdr.replace(12, 4, "tEXt");
  // Bytes of a length that needs two padding characters.
  std::string small = png(2, 2);
  while (small.size() % 3 != 1) small += '\0';
  // Cutting this at its first equals sign, as a case below does, removes both padding characters
  // and nothing else.
  const std::string padded = base64_encode(small);
  struct Case {
    std::string what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"48 by 48", base64_encode(good), true},
      {"49 wide", base64_encode(png(49, 48)), false},
      {"first chunk", base64_encode(not_ihdr), false},
      {"jpeg", base64_encode(jpeg(8, 8)), false},
      {"no padding", padded.substr(0, padded.find('=')), false},
      {"too long", std::string(kMaxArtworkChars + 1, 'A'), false},
      {"not base64", "!!!!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_content_icon(c.text).has_value(), c.ok) << c.what;
  // Two characters carry 12 bits: 010000 010000 gives the byte 01000001, "A", and four spare bits
  // that must be zero. R in second place ends in 0001, so the same byte would have a second
  // spelling, and it is refused.
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_FALSE(base64_decode("QR=="));  // bits after the last byte
  // One character holds six bits, less than a byte, so there is nothing it could decode to.
  EXPECT_FALSE(base64_decode("Q==="));
}

TEST(ImageUrls, OnlyPublicHttpsAddresses) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Several cases sit on either side of a range's edge: the shared range under 100 ends at second
  // octet 127 and the private one under 172 at 31, so 128 and 32 are allowed. The prefix of the
  // long URLs is 20 characters, which makes them exactly 4096 and 4097 long.
  const Case cases[] = {
      {"https://cdn.modrinth.com/data/icon.png", true},
      {"https://cdn.modrinth.com:443/icon.png", true},
      {"http://cdn.modrinth.com/icon.png", false},
      {"https://u:p@cdn.modrinth.com/icon.png", false},
      {"https://u@cdn.modrinth.com/icon.png", false},
      {"https://cdn.modrinth.com:8443/icon.png", false},
      {"https://127.0.0.1/a.png", false},
      {"https://10.1.2.3/a.png", false},
      {"https://100.64.0.1/a.png", false},
      {"https://169.254.1.1/a.png", false},
      {"https://172.16.0.1/a.png", false},
      {"https://192.168.1.1/a.png", false},
      {"https://198.18.0.1/a.png", false},
      {"https://224.0.0.1/a.png", false},
      {"https://100.128.0.1/a.png", true},
      {"https://172.32.0.1/a.png", true},
      {"https://8.8.8.8/a.png", true},
      {"https://[2606:4700::1]/a.png", false},
      {"https://localhost/a.png", false},
      {"https://printer.local/a.png", false},
      {"https://nas.home.arpa/a.png", false},
      {"https://intranet/a.png", false},
      {"https://example.com./a.png", true},
      {"https://a.localhost./a.png", false},
      {"https://example.com/" + std::string(4096 - 20, 'a'), true},
      {"https://example.com/" + std::string(4096 - 19, 'a'), false},
  };
  // The message is cut to 60 characters so that a failing 4 KB URL does not flood the output.
  for (const auto& c : cases)
    EXPECT_EQ(is_allowed_image_url(c.url), c.allowed) << c.url.substr(0, 60);
  // Loopback, link-local, unique local, documentation and 6to4 ranges, and a private IPv4 address
  // wrapped in IPv6 form, which has to be judged by the address inside.
  for (const char* host :
       {"::1", "fe80::1", "fc00::1", "2001:db8::1", "2002::1", "3fff::1", "::ffff:192.168.0.1"})
    EXPECT_FALSE(is_allowed_image_host(host)) << host;
  // The host check accepts a public IPv6 address although the URL check above refuses one written
  // as a literal; the two are not interchangeable.
  EXPECT_TRUE(is_allowed_image_host("2606:4700::1"));
}

TEST(ImageUrls, CodeHostFilePagesAskForTheRawFile) {
  struct Case {
    std::string in, out;
  };
  // An existing raw parameter is replaced in place and the others keep their order; a missing one
  // is added. A file path must follow the branch, so a page ending at the branch stays as it is,
  // and so does the same path on another host.
  const Case cases[] = {
      {"https://github.com/o/r/blob/main/img/a.png?plain=1&raw=false",
       "https://github.com/o/r/blob/main/img/a.png?plain=1&raw=true"},
      {"https://github.com/o/r/blob/main/a.png", "https://github.com/o/r/blob/main/a.png?raw=true"},
      {"https://github.com/o/r", "https://github.com/o/r"},
      {"https://github.com/o/r/blob/main", "https://github.com/o/r/blob/main"},
      {"https://example.com/o/r/blob/main/a.png", "https://example.com/o/r/blob/main/a.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewrite_code_host_url(*download::parse_url(c.in)).href(), c.out);
}

TEST(ImageUrls, ResolverHoldsImageHostsToPublicAddresses) {
  // Each entry fixes the addresses of one name, so the test needs no DNS.
  ImageResolver resolver({"img.example.com=10.0.0.5", "mixed.example.com=10.0.0.6,93.184.216.34",
                          "proxy.example.com=10.0.0.7"});
  // This name is registered with a trailing dot and looked up without one, and the mixed host the
  // other way round: both spellings have to count as the same host, or the address filter could be
  // missed.
  resolver.add_image_host(*download::parse_url("https://img.example.com./a.png"));
  resolver.add_image_host(*download::parse_url("https://mixed.example.com/a.png"));
  // When filtering leaves no address the result is an error, not an empty list.
  EXPECT_EQ(resolver.resolve_public_image_host("img.example.com").error().full_text(),
            "No public address for image host");
  auto mixed = resolver.resolve_public_image_host("mixed.example.com.");
  ASSERT_TRUE(mixed);
  // The private address is dropped and the public one kept; one bad address does not refuse the
  // host.
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->front().text(), "93.184.216.34");
  // Not an image host (a proxy, say): every address stays.
  EXPECT_EQ(resolver.resolve_public_image_host("proxy.example.com")->front().text(), "10.0.0.7");
}

// Ten times what a handshake with the fake took on a loaded machine: no deadline of the fetcher
// is under test here.
constexpr std::chrono::milliseconds kFakeConnectTimeout = std::chrono::seconds(80);
constexpr std::chrono::milliseconds kFakeTotalTimeout = std::chrono::seconds(150);

// One local server answers for both host names. connect_to leads the connections to it, while
// resolve supplies the addresses the fetcher judges, so address rules are tested with public
// addresses and no traffic leaves the machine.
class ImageFetchTest : public ::testing::Test {
 protected:
  ImageFetchTest() {
    // Hop n takes n + 1 redirects to reach the icon: /hop/3 passes 2, 1 and 0 and then goes to
    // /icon.png, four in all.
    server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n == 0 ? "/icon.png" : "/hop/" + std::to_string(n - 1));
    });
    // Redirects to whatever the query names, which lets a test choose the target.
    server.server().Get("/away", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    server.server().Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(icon, "image/png");
    });
    server.server().Get("/missing.png",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server().Get("/big.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxIconInputBytes + 1, 'x'), "image/png");
    });
    server.server().Get("/endless.png", [](const httplib::Request&, httplib::Response& res) {
      // A chunked body announces no length, so the fetcher can find the excess only by counting
      // what arrives.
      res.set_chunked_content_provider("image/png", [](size_t offset, httplib::DataSink& sink) {
        // Returning false breaks the transfer off well past the limit, so a client that failed to
        // stop would still not keep the server sending forever.
        if (offset > 4 * kMaxIconInputBytes) return false;
        std::string chunk(64 * 1024, 'x');
        sink.write(chunk.data(), chunk.size());
        return true;
      });
    });
    for (auto [path, size, chunked] : {std::tuple{"/exact.bin", kMaxPreviewBytes, false},
                                       std::tuple{"/over.bin", kMaxPreviewBytes + 1, false},
                                       std::tuple{"/over-chunked.bin", kMaxPreviewBytes + 1, true}})
      server.server().Get(path, [size, chunked](const httplib::Request&, httplib::Response& res) {
        if (!chunked) {
          res.set_content(std::string(size, 'x'), "image/png");
          return;
        }
        res.set_chunked_content_provider(
            "image/png", [size](size_t offset, httplib::DataSink& sink) {
              // The offset is what has been sent so far. The last chunk is trimmed to the
              // remainder, so the body has exactly the size asked for: 8 MiB and one byte is 128
              // full chunks and a chunk of one byte.
              if (offset >= size) {
                // Ends the body properly, so an oversized answer is seen as oversized and not as a
                // broken connection.
                sink.done();
                return true;
              }
              std::string chunk(std::min<size_t>(64 * 1024, size - offset), 'x');
              sink.write(chunk.data(), chunk.size());
              return true;
            });
      });
    // Started after the last route is registered, so no request can meet a half-filled table.
    server.start();
    test.extra_ca_file = vantor::test::test_ca_file();
    test.connect_to = {server.connect_to("cdn.modrinth.com"), server.connect_to("github.com")};
    // The first host also has a private address, which a correct fetch has to leave out.
    test.resolve = {"cdn.modrinth.com=93.184.216.34,10.0.0.9", "github.com=140.82.121.4"};
  }
  vantor::test::FakeHttpsServer server;
  download::HttpTestOptions test;
  // Initialized before the constructor's body registers the route that serves it. At 32 x 16 it
  // becomes a 48 x 24 icon.
  std::string icon = png(32, 16);
};

TEST_F(ImageFetchTest, FetchesOnlyThroughCheckedAddresses) {
  // Four redirects are still followed.
  auto response = fetch_preview_image("https://cdn.modrinth.com/hop/3", kFakeConnectTimeout,
                                      kFakeTotalTimeout, test);
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(response->status(), 200);
  // The private address configured beside this one was filtered out before the connection.
  ASSERT_EQ(response->resolved_addresses().size(), 1u);
  EXPECT_EQ(response->resolved_addresses()[0].text(), "93.184.216.34");

  // This chain needs a fifth redirect, one more than is allowed.
  auto fifth = fetch_preview_image("https://cdn.modrinth.com/hop/4", kFakeConnectTimeout,
                                   kFakeTotalTimeout, test);
  EXPECT_THAT(fifth.error().full_text(), HasSubstr("Invalid image redirect"));
  // A redirect target must pass the same rules as a first URL: plain HTTP, a private address and a
  // local name each end the fetch.
  for (const char* to : {"http://cdn.modrinth.com/icon.png", "https://10.0.0.1/icon.png",
                         "https://printer.local/icon.png"}) {
    auto refused = fetch_preview_image(std::string("https://cdn.modrinth.com/away?to=") + to,
                                       kFakeConnectTimeout, kFakeTotalTimeout, test);
    EXPECT_THAT(refused.error().full_text(), HasSubstr("Invalid image redirect")) << to;
  }
  // A first URL that breaks the rules gets other words than a bad redirect, so the two can be told
  // apart.
  EXPECT_EQ(fetch_preview_image("https://127.0.0.1/icon.png", kFakeConnectTimeout,
                                kFakeTotalTimeout, test)
                .error()
                .full_text(),
            "Image requests require a public HTTPS URL");
  // A changed copy of the options. The URL itself is acceptable here, so the refusal has to come
  // from resolving the name.
  auto private_only = test;
  private_only.resolve = {"cdn.modrinth.com=10.0.0.5"};
  EXPECT_THAT(fetch_preview_image("https://cdn.modrinth.com/icon.png", kFakeConnectTimeout,
                                  kFakeTotalTimeout, private_only)
                  .error()
                  .full_text(),
              HasSubstr("No public address for image host"));
  // An HTTP error status comes back as an error naming the status, not as a response for the
  // caller to examine.
  EXPECT_THAT(fetch_preview_image("https://cdn.modrinth.com/missing.png", kFakeConnectTimeout,
                                  kFakeTotalTimeout, test)
                  .error()
                  .full_text(),
              HasSubstr("404"));
}

TEST_F(ImageFetchTest, ContentIconsFromTheNetwork) {
  const IconDeadlines roomy{kFakeConnectTimeout, kFakeTotalTimeout};
  // This lambda hides the fixture's icon member inside the test; the server goes on serving the
  // member.
  auto icon = [&](const char* url) { return icon_size(fetch_content_icon(url, test, roomy)); };
  EXPECT_EQ(icon("https://cdn.modrinth.com/icon.png"), "48 24");
  // The server has no route for this path, so it answers 404; as with the oversized bodies below,
  // the caller gets no icon rather than an error.
  EXPECT_EQ(icon("https://github.com/o/r/blob/main/icon.png"), "none");
  EXPECT_EQ(icon("https://cdn.modrinth.com/missing.png"), "none");
  EXPECT_EQ(icon("https://cdn.modrinth.com/big.png"), "none");
  EXPECT_EQ(icon("https://cdn.modrinth.com/endless.png"), "none");
}

TEST_F(ImageFetchTest, PreviewBodiesStopAtEightMiB) {
  // The body is filler and not an image: this step limits bytes and leaves decoding to later. The
  // limit itself is still accepted.
  auto exact = fetch_preview_bytes("https://cdn.modrinth.com/exact.bin", test);
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(exact->size(), kMaxPreviewBytes);
  // One route states its length and the other does not; both must end in the same message.
  for (const char* path : {"over.bin", "over-chunked.bin"})
    EXPECT_EQ(fetch_preview_bytes(std::string("https://cdn.modrinth.com/") + path, test)
                  .error()
                  .full_text(),
              kPreviewTooLarge)
        << path;
}

// ---- Previews

uint32_t be32_at(std::string_view s, size_t at) {
  // Counts from at, with b(0) the most significant byte. The caller must make sure four bytes are
  // there.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// A PNG whose header claims another size, with a valid header checksum, so the decoder's own
// size check is what refuses it.
std::string claiming(std::string png, uint32_t width, uint32_t height) {
  // Shifts of 24, 16, 8 and 0 write the numbers big-endian, so 4097 becomes 00 00 10 01. The
  // string is a copy, so the caller's PNG is untouched.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from
  // offset 12. It is stored right behind them, at 29.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

std::string flat_png(uint32_t w, uint32_t h) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = 4;
  // One value for all samples, alpha included, compresses to very little, which is what makes a
  // small file with a huge picture.
  r.samples.assign(size_t{w} * h * 4, 200);
  return *encode_png(r);
}

std::string farbfeld(uint32_t w, uint32_t h) {
  std::string out = "farbfeld";
  for (uint32_t v : {w, h})
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (24 - 8 * i));
  // Four 16-bit channels make 8 bytes a pixel. With the 16-byte header, a 3 x 2 picture is 16 + 48
  // = 64 bytes.
  out.append(size_t{w} * h * 8, '\x7f');
  return out;
}

// Pixels of a TIFF, 8-bit RGB or RGBA with straight alpha, written by libtiff.
std::string tiff(uint32_t w, uint32_t h, uint16_t channels, const std::vector<uint8_t>& pixels) {
  // libtiff writes to a path here, so the directory has to live until the file has been read back.
  vantor::test::TempDir dir;
  const auto path = (dir / "sample.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // The tags describe the layout of the rows, so they are all set before the first scanline is
  // written.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (channels == 4) {
    // Marks the fourth sample as alpha that is not multiplied into the colours; without the tag
    // its meaning would be left open.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  std::vector<uint8_t> row(size_t{w} * channels);
  for (uint32_t y = 0; y < h; ++y) {
    // The given samples repeat over the picture, so {0} fills it with black and three values
    // colour every RGB pixel alike. The list must not be empty, since its size is the divisor.
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = pixels[(size_t{y} * row.size() + i) % pixels.size()];
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing writes the directory of tags, so the file is read back only afterwards.
  TIFFClose(t);
  return vantor::test::read_file(path);
}

// A one-row OpenEXR of half-float RGBA pixels, written by the OpenEXR library.
std::string exr(const std::vector<Imf::Rgba>& row) {
  vantor::test::TempDir dir;
  const auto path = (dir / "sample.exr").string();
  {
    // The inner scope destroys the writer before the file is read, because its destructor
    // completes the file.
    Imf::RgbaOutputFile out(path.c_str(), static_cast<int>(row.size()), 1, Imf::WRITE_RGBA);
    // Strides are counted in pixels, not bytes: 1 to the next pixel, a row's length to the next
    // row.
    out.setFrameBuffer(row.data(), 1, row.size());
    out.writePixels(1);
  }
  return vantor::test::read_file(path);
}

// The same file with another data window in its header: only the header changes, so what
// refuses it must read the header before sizing anything by it.
std::string exr_window(std::string file, int32_t x1, int32_t y1) {
  // The length is given because the text contains zero bytes: 11 for the name and 6 for the type,
  // each with its terminator.
  const std::string key("dataWindow\0box2i\0", 17);
  // The extra 4 skips the attribute's size field and lands on the box: minimum x and y, then
  // maximum x and y.
  const size_t at = file.find(key) + key.size() + 4;
  for (int i = 0; i < 4; ++i) {
    // The maxima follow the 8 bytes of minima and are little-endian. They are inclusive, so with a
    // minimum of 0 a maximum of 4096 means 4097 columns.
    file[at + 8 + i] = static_cast<char>(static_cast<uint32_t>(x1) >> (8 * i));
    file[at + 12 + i] = static_cast<char>(static_cast<uint32_t>(y1) >> (8 * i));
  }
  return file;
}

// A Radiance file of the usual orientation with the given scanline bytes.
std::string radiance(uint32_t w, uint32_t h, const std::string& scanlines) {
  // A blank line ends the header and the resolution line follows it, height first. Flat pixels
  // take four bytes, so 2 x 3 needs 24.
  return "#?RADIANCE\n# made by the test\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) +
         " +X " + std::to_string(w) + "\n" + scanlines;
}

// One run-length encoded scanline of eight pixels: R a run of 128, G eight literals of 64,
// B a run of 0, E a run of 129; every pixel is then (1, 0.5, 0).
std::string rle_scanline() {
  // The scanline opens with 02 02 and its width in two bytes, then codes each channel apart. A
  // count above 128 is a run of count minus 128, so 0x88 repeats the next byte 8 times; 0x08
  // announces 8 literals. Pieces holding a zero byte carry their length. The whole is 19 bytes.
  return std::string("\x02\x02\x00\x08", 4) + "\x88\x80" + "\x08" + std::string(8, '\x40') +
         std::string("\x88\x00", 2) + "\x88\x81";
}

// Size and refusal both come back as text, so one table can expect either.
std::string preview_size(std::string_view bytes) {
  auto format = sniff_image_format(bytes);
  if (!format) return "not a raster";
  auto png = raster_preview_png(bytes, *format);
  if (!png) return png.error().full_text();
  return std::to_string(be32_at(*png, 16)) + "x" + std::to_string(be32_at(*png, 20));
}

TEST(ImagePreviewTest, RastersAreDecodedWithinTheLimitsAndFitTheirPreview) {
  const std::string refused =
      "could not be decoded within the preview limits of 4096 x 4096 pixels and 64 MiB";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Pictures are shrunk to fit 1536 and not enlarged: 2000 x 1000 becomes 1536 x 768, while 3 x 2
  // stays. A side that would vanish is kept at 1.
  const Case cases[] = {
      {"widest", png(4096, 2, 1), "1536x1"},
      {"one too wide", png(4097, 2, 1), "The PNG image " + refused},
      {"one too high, claimed", claiming(png(1, 1), 1, 4097), "The PNG image " + refused},
      // Exactly 64 MiB of 8-bit RGBA in about 65 KB: decoded, then scaled down (the memory it
      // takes is measured below).
      {"dense bomb at the memory limit", flat_png(4096, 4096), "1536x1536"},
      // The same size in 16-bit samples needs 128 MiB: refused before any pixel is read.
      {"16-bit bomb over the memory limit", claiming(png(1, 1, 4, true), 4096, 4096),
       "The PNG image " + refused},
      {"jpeg at the preview size", jpeg(1536, 1000), "1536x1000"},
      {"wide png", png(2000, 1000, 3), "1536x768"},
      {"thin png keeps one row", png(4000, 1, 1), "1536x1"},
      {"plain bitmap", "P1\n# c\n3 2\n010\n101\n", "3x2"},
      {"binary grey 16-bit", std::string("P5 2 1 65535\n") + std::string(4, '\xff'), "2x1"},
      {"binary rgb", std::string("P6\n2 2\n255\n") + std::string(12, 'a'), "2x2"},
      {"binary rgb cut short", std::string("P6\n2 2\n255\n") + std::string(11, 'a'),
       "The PNM image " + refused},
      {"pam rgba",
       std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           std::string(8, 'z'),
       "2x1"},
      {"farbfeld", farbfeld(3, 2), "3x2"},
      {"farbfeld one too wide", farbfeld(4097, 1), "The farbfeld image " + refused},
      {"tiff rgb", tiff(3, 2, 3, {10, 20, 30}), "3x2"},
      {"tiff one too wide", tiff(4097, 1, 3, {0}), "The TIFF image " + refused},
      {"openexr", exr({{0.5f, 0.25f, 0, 1}, {0, 0, 0, 1}}), "2x1"},
      {"openexr one too wide", exr_window(exr({{0, 0, 0, 1}}), 4096, 0),
       "The OpenEXR image " + refused},
      // A window a billion rows high: opening it as it stands sizes a table by it.
      {"openexr window over the limits", exr_window(exr({{0, 0, 0, 1}}), 0, 0x3FFFFFFF),
       "The OpenEXR image " + refused},
      // An attribute claiming a gigabyte in a file of a few hundred bytes: refused before the
      // library reserves room for it.
      {"openexr attribute larger than the file",
       [] {
         // Offset 8 is just behind the magic number and version, so this becomes the first
         // attribute. After name and type, the size bytes 00 00 00 40 are little-endian for
         // 0x40000000, one gibibyte.
         std::string file = exr({{0, 0, 0, 1}});
         return file.insert(8, std::string("big\0string\0\0\0\0\x40", 15));
       }(),
       "The OpenEXR image " + refused},
      {"radiance flat", radiance(2, 3, std::string(24, '\x80')), "2x3"},
      {"radiance run-length encoded", radiance(8, 2, rle_scanline() + rle_scanline()), "8x2"},
      {"radiance flat cut short", radiance(2, 3, std::string(23, '\x80')),
       "The HDR image " + refused},
      // Cut inside a run-length scanline, and a run of length zero: readers that take the end of
      // the data for zero-length runs never finish these.
      {"radiance run-length cut short", radiance(8, 1, rle_scanline().substr(0, 9)),
       "The HDR image " + refused},
      {"radiance zero-length run", radiance(8, 1, std::string("\x02\x02\x00\x08\x00", 5)),
       "The HDR image " + refused},
      {"radiance run past the scanline",
       radiance(8, 1, std::string("\x02\x02\x00\x08\x89\x01", 6) + rle_scanline().substr(6)),
       "The HDR image " + refused},
      {"radiance one too high", radiance(1, 4097, std::string(4097 * 4, '\x80')),
       "The HDR image " + refused},
      {"radiance in XYZ", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80",
       "The HDR image " + refused},
      {"avif has no decoder",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12) +
           "rest",
       "No decoder for AVIF images"},
      {"text is not a raster", "<svg xmlns='http://www.w3.org/2000/svg'/>", "not a raster"},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_size(c.bytes), c.expected) << c.name;
}

// How far `work` raises the peak resident memory of a child process it runs in alone, in
// bytes; -1 when the child could not report it.
long peak_growth(const std::function<void()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  // A process's peak does not fall again, so earlier tests would hide the growth in this process.
  // The child is measured against its own starting point.
  const pid_t child = fork();
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    work();
    getrusage(RUSAGE_SELF, &after);
    // Linux reports the peak in KiB.
    const long grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run or appear twice.
    _exit(write(pipe_ends[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
  }
  // While the parent held a write end, a child that died without writing would leave the read
  // below waiting forever; closed, the read sees the end of the pipe.
  close(pipe_ends[1]);
  long grown = -1;
  // A failed fork skips the read. The value is set again because a short read may have overwritten
  // part of it.
  if (child < 0 || read(pipe_ends[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(pipe_ends[0]);
  // Reaps the child. The check matters because waitpid with -1 would wait for any child at all.
  if (child > 0) waitpid(child, nullptr, 0);
  return grown;
}

// The 64 MiB a 4096 x 4096 RGBA decode may take is what it takes: the samples are held once,
// in their own width. The margin is the 1536 x 1536 preview made from them (9 MiB), its PNG
// written into room for the largest one possible (9 MiB), and the sanitizer's shadow of it all
// (an eighth).
TEST(ImagePreviewTest, DenseBombStaysWithinTheMemoryLimit) {
  // Built before the fork, so the memory spent on making it is not counted.
  const std::string bomb = flat_png(4096, 4096);
  // 9 + 9 MiB, and an eighth of the 82 MiB in total, come to a little over 28, so 32 MiB leaves
  // some room.
  constexpr long kMargin = 32L << 20;
  const long grown = peak_growth([&] {
    // Leaving without a report makes peak_growth return -1, so a failed decode cannot pass as a
    // cheap one.
    if (!raster_preview_png(bomb, ImageFormat::Png)) _exit(2);
  });
  ASSERT_GT(grown, 0);
  EXPECT_LE(grown, static_cast<long>(kMaxPreviewDecodeBytes) + kMargin) << grown / 1024 << " KiB";
}

// A progressive JPEG is read scan by scan, each a pass over the whole picture: beyond the cap
// the file is refused however few bytes the scans take, and any decode ends on the stop or past
// its time, each with its own words.
TEST(ImagePreviewTest, LongDecodesEndWithTheirOwnRefusal) {
  // The repeats alone exceed the cap, whatever number of scans the file has of its own.
  const std::string scans = jpeg(64, 64, kMaxJpegScans + 1);
  CancelFlag stopped;
  // Cancelled before any decode starts, so the outcome does not depend on timing.
  stopped.cancel();
  struct Case {
    const char* name;
    std::string bytes;
    const CancelFlag* stop;
    std::chrono::nanoseconds cpu;
    std::string expected;
  };
  // Half the cap in repeats still decodes, so it is the count that refuses and not repetition as
  // such. The stopped case is a baseline file, showing that the flag is heeded without several
  // scans; a time budget of zero is used up at once.
  const Case cases[] = {
      {"progressive", jpeg(64, 64, 0), nullptr, kPreviewCpuLimit, "64x64"},
      {"progressive with many scans", jpeg(64, 64, kMaxJpegScans / 2), nullptr, kPreviewCpuLimit,
       "64x64"},
      {"past the scan cap", scans, nullptr, kPreviewCpuLimit,
       "The JPEG image has more than 100 scans, past the preview limit"},
      {"stopped", jpeg(64, 64), &stopped, kPreviewCpuLimit, "Operation cancelled"},
      {"out of time", jpeg(64, 64, 0), nullptr, std::chrono::nanoseconds(0),
       "The JPEG image took too long to decode for a preview"},
  };
  for (const Case& c : cases) {
    auto png = raster_preview_png(c.bytes, ImageFormat::Jpeg, c.stop, c.cpu);
    const std::string got =
        png ? std::to_string(be32_at(*png, 16)) + "x" + std::to_string(be32_at(*png, 20))
            : png.error().full_text();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The preview's pixels, "r g b[ a]" each, joined by " | ".
std::string preview_pixels(std::string_view bytes) {
  auto png = raster_preview_png(bytes, *sniff_image_format(bytes));
  if (!png) return png.error().full_text();
  // The preview is decoded again to see its samples. The samples here are a few pixels wide, far
  // inside these bounds.
  auto raster = decode_png(*png, {64, 64, 1 << 20});
  std::string out;
  for (size_t i = 0; i < raster->samples.size(); ++i) {
    // A new pixel begins where the index is a multiple of the channel count: with three channels
    // the bar comes before samples 3, 6 and so on.
    if (i > 0) out += i % raster->channels == 0 ? " | " : " ";
    out += std::to_string(raster->samples[i]);
  }
  return out;
}

TEST(ImagePreviewTest, ColoursAndAlphaComeThroughAsStraightSrgb) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Formats with alpha give four numbers a pixel, the others three. Linear 1 comes out as 208 from
  // both OpenEXR and Radiance, so the two share one curve.
  const Case cases[] = {
      // libtiff hands alpha over premultiplied; the preview keeps the colour of a half-clear
      // pixel.
      {"tiff rgba", tiff(2, 1, 4, {255, 0, 0, 255, 0, 0, 255, 128}), "255 0 0 255 | 0 0 255 128"},
      {"tiff rgb", tiff(1, 1, 3, {1, 2, 3}), "1 2 3"},
      // Linear light through the exposure curve: 0 stays black, a bright value saturates, and
      // a premultiplied half-clear pixel has the colour of its opaque twin.
      {"openexr", exr({{0, 0, 0, 1}, {1000, 1, 0, 1}, {500, 0.5f, 0, 0.5f}}),
       "0 0 0 255 | 255 208 0 255 | 255 208 0 128"},
      // Radiance's shared exponent: (128, 64, 0) under 129 is (1, 0.5, 0); exponent 0 is black.
      {"radiance", radiance(2, 1, std::string("\x80\x40\x00\x81\xff\xff\xff\x00", 8)),
       "208 168 0 | 0 0 0"},
      {"radiance run-length encoded", radiance(8, 1, rle_scanline()),
       "208 168 0 | 208 168 0 | 208 168 0 | 208 168 0 | 208 168 0 | 208 168 0 | 208 168 0 | "
       "208 168 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_pixels(c.bytes), c.expected) << c.name;
}

// The launcher and the probe are not linked with the decoders' libraries: each is opened when
// the first picture of its format is previewed. The probe's process has none of them loaded
// (this test binary has, to write the samples), so every format goes through that opening.
TEST(ImagePreviewTest, DecodersOpenedOnFirstUseDecodeEveryFormat) {
  vantor::test::TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"a.jpg", jpeg(40, 20), "png 40 20\n"},
      {"a.gif", gif(6, 4), "png 6 4\n"},
      {"a.webp", webp(5, 3), "png 5 3\n"},
      {"a.tif", tiff(3, 2, 4, {1, 2, 3, 255}), "png 3 2\n"},
      {"a.exr", exr({{0.5f, 0.25f, 0, 1}, {0, 0, 0, 1}}), "png 2 1\n"},
      // Refused by the library once it is open, without taking the process with it.
      {"cut.jpg", jpeg(40, 20).substr(0, 200), "could not be decoded"},
      // Its header whole, its pixels cut: the library throws from the read.
      {"cut.exr",
       [] {
         // Six bytes off the end reach into the pixel data and leave the header readable, so
         // opening succeeds and reading fails.
         const std::string file = exr({{0, 0, 0, 1}, {0, 0, 0, 1}});
         return file.substr(0, file.size() - 6);
       }(),
       "could not be decoded"},
  };
  for (const Case& c : cases) {
    const auto path = dir.write(c.file, c.bytes);
    // The quotes keep a path with spaces together as one argument.
    const auto run = vantor::test::run_probe("image preview '" + path.string() + "'");
    // A substring is enough because refusals carry more text around it. The newline in the
    // expected sizes keeps 20 from matching the start of a longer number.
    EXPECT_THAT(run.out, HasSubstr(c.expected)) << c.file;
  }
}

}  // namespace
}  // namespace vantor::game::image_http
