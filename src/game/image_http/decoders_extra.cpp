// Readers of the raster formats simple enough to read without a library: the netpbm family,
// farbfeld and Radiance RGBE. Each is held to the same limits as every other reader, checked
// from the header before any pixel is stored. Radiance is read here rather than through the
// packaged single-header decoder, whose run-length reader never ends on a truncated scanline.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

Raster make_raster(uint32_t width, uint32_t height, uint32_t channels) {
  Raster r;
  r.width = width;
  r.height = height;
  r.channels = channels;
  r.samples.assign(size_t{width} * height * channels, 0);
  return r;
}

// The header fields of a netpbm file: whitespace-separated decimal numbers, with comments
// from '#' to the end of the line between them.
class PnmHeader {
 public:
  explicit PnmHeader(std::string_view bytes) : b_(bytes) {}
  std::optional<uint64_t> number() {
    skip();
    if (at_ >= b_.size() || !std::isdigit(static_cast<unsigned char>(b_[at_]))) return std::nullopt;
    uint64_t value = 0;
    while (at_ < b_.size() && std::isdigit(static_cast<unsigned char>(b_[at_]))) {
      value = value * 10 + static_cast<uint64_t>(b_[at_++] - '0');
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return value;
  }
  std::optional<std::string_view> word() {
    skip();
    size_t start = at_;
    while (at_ < b_.size() && !std::isspace(static_cast<unsigned char>(b_[at_]))) ++at_;
    if (start == at_) return std::nullopt;
    return b_.substr(start, at_ - start);
  }
  // The single whitespace byte that ends a binary header.
  bool end_binary_header() {
    if (at_ >= b_.size() || !std::isspace(static_cast<unsigned char>(b_[at_]))) return false;
    ++at_;
    return true;
  }
  // For plain bitmaps, whose pixels may be written without separators.
  std::optional<uint32_t> bit() {
    skip();
    if (at_ >= b_.size() || (b_[at_] != '0' && b_[at_] != '1')) return std::nullopt;
    return static_cast<uint32_t>(b_[at_++] - '0');
  }
  size_t position() const { return at_; }

 private:
  void skip() {
    while (at_ < b_.size()) {
      if (b_[at_] == '#') {
        while (at_ < b_.size() && b_[at_] != '\n') ++at_;
      } else if (std::isspace(static_cast<unsigned char>(b_[at_]))) {
        ++at_;
      } else {
        break;
      }
    }
  }
  std::string_view b_;
  size_t at_ = 2;
};

uint8_t to_byte(uint64_t value, uint64_t maxval) {
  return static_cast<uint8_t>(std::min<uint64_t>(value, maxval) * 255 / maxval);
}

std::optional<Raster> decode_pam(PnmHeader& header, std::string_view bytes,
                                 const DecodeLimits& limits) {
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  for (;;) {
    auto key = header.word();
    if (!key) return std::nullopt;
    if (*key == "ENDHDR") break;
    if (*key == "TUPLTYPE") {
      if (!header.word()) return std::nullopt;
      continue;
    }
    auto value = header.number();
    if (!value) return std::nullopt;
    if (*key == "WIDTH")
      width = *value;
    else if (*key == "HEIGHT")
      height = *value;
    else if (*key == "DEPTH")
      depth = *value;
    else if (*key == "MAXVAL")
      maxval = *value;
    else
      return std::nullopt;
  }
  if (!header.end_binary_header() || depth < 1 || depth > 4 || maxval < 1 || maxval > 65535)
    return std::nullopt;
  if (!limits.allows(width, height, depth * (maxval > 255 ? 2 : 1))) return std::nullopt;
  const size_t sample = maxval > 255 ? 2 : 1;
  const size_t count = static_cast<size_t>(width * height * depth);
  const size_t start = header.position();
  if (bytes.size() < start || (bytes.size() - start) / sample < count) return std::nullopt;
  Raster out = make_raster(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                           static_cast<uint32_t>(depth));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t v = sample == 2 ? (uint64_t{p[2 * i]} << 8) | p[2 * i + 1] : p[i];
    out.samples[i] = to_byte(v, maxval);
  }
  return out;
}

// The bytes of a Radiance file after its header, one scanline at a time. Every run and every
// literal must fit in the scanline and in the bytes left, so a cut or lying file ends the
// read instead of repeating or overrunning.
class RgbeScanlines {
 public:
  RgbeScanlines(std::string_view body, uint32_t width)
      : p_(reinterpret_cast<const unsigned char*>(body.data())),
        left_(body.size()),
        width_(width),
        line_(size_t{width} * 4) {}
  // The next scanline as R, G, B, E bytes per pixel; none when the data is short or broken.
  const unsigned char* next() {
    // The run-length form announces itself with 2, 2 and the width; it exists only for widths
    // that fit in 15 bits and are at least 8. Anything else is a flat scanline.
    const bool encoded = width_ >= 8 && width_ < 0x8000 && left_ >= 4 && p_[0] == 2 && p_[1] == 2 &&
                         (p_[2] & 0x80) == 0 && ((uint32_t{p_[2]} << 8) | p_[3]) == width_;
    if (!encoded) {
      if (left_ < line_.size()) return nullptr;
      std::memcpy(line_.data(), p_, line_.size());
      take(line_.size());
      return line_.data();
    }
    take(4);
    for (size_t channel = 0; channel < 4; ++channel) {
      size_t x = 0;
      while (x < width_) {
        if (left_ < 1) return nullptr;
        size_t count = p_[0];
        take(1);
        const bool run = count > 128;
        if (run) count -= 128;
        if (count == 0 || count > width_ - x) return nullptr;
        if (left_ < (run ? 1 : count)) return nullptr;
        for (size_t i = 0; i < count; ++i) line_[(x + i) * 4 + channel] = run ? p_[0] : p_[i];
        take(run ? 1 : count);
        x += count;
      }
    }
    return line_.data();
  }

 private:
  void take(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const unsigned char* p_;
  size_t left_;
  size_t width_;
  std::vector<unsigned char> line_;
};

}  // namespace

uint8_t tone_mapped_srgb(float linear) {
  const double v = linear > 0 ? 1.0 - std::exp(-static_cast<double>(linear)) : 0.0;
  const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::clamp(std::lround(s * 255), 0L, 255L));
}

std::optional<Raster> decode_radiance(std::string_view bytes, const DecodeLimits& limits) {
  if (!bytes.starts_with("#?")) return std::nullopt;
  // Header lines up to an empty one; only the pixel format matters to a preview.
  size_t at = 0;
  for (;;) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") return std::nullopt;
  }
  // The resolution line of the usual orientation: rows top to bottom, pixels left to right.
  const size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string resolution(bytes.substr(at, end - at));
  char x_axis[3] = {};
  char y_axis[3] = {};
  unsigned long height = 0, width = 0;
  int used = 0;
  if (std::sscanf(resolution.c_str(), "%2s %lu %2s %lu%n", y_axis, &height, x_axis, &width,
                  &used) != 4 ||
      static_cast<size_t>(used) != resolution.size() || std::strcmp(y_axis, "-Y") != 0 ||
      std::strcmp(x_axis, "+X") != 0)
    return std::nullopt;
  if (!limits.allows(width, height, 4)) return std::nullopt;
  Raster out = make_raster(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 3);
  RgbeScanlines lines(bytes.substr(end + 1), static_cast<uint32_t>(width));
  // A sample is one of 256 mantissas under one of 256 exponents: map each pair once.
  static const std::vector<uint8_t> mapped = [] {
    std::vector<uint8_t> table(256 * 256);
    for (int e = 0; e < 256; ++e)
      for (int m = 0; m < 256; ++m)
        table[static_cast<size_t>(e * 256 + m)] = static_cast<uint8_t>(
            e == 0 ? 0 : tone_mapped_srgb(std::ldexp(static_cast<float>(m), e - (128 + 8))));
    return table;
  }();
  for (size_t y = 0; y < height; ++y) {
    const unsigned char* line = lines.next();
    if (!line) return std::nullopt;
    for (size_t x = 0; x < width; ++x) {
      const unsigned char* rgbe = line + x * 4;
      uint8_t* d = &out.samples[(y * width + x) * 3];
      for (int c = 0; c < 3; ++c) d[c] = mapped[size_t{rgbe[3]} * 256 + rgbe[c]];
    }
  }
  return out;
}

std::optional<Raster> decode_pnm(std::string_view bytes, const DecodeLimits& limits) {
  if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return std::nullopt;
  const int kind = bytes[1] - '0';
  PnmHeader header(bytes);
  if (kind == 7) return decode_pam(header, bytes, limits);
  auto width = header.number(), height = header.number();
  if (!width || !height) return std::nullopt;
  const bool bitmap = kind == 1 || kind == 4;
  uint64_t maxval = 1;
  if (!bitmap) {
    auto value = header.number();
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    maxval = *value;
  }
  const uint32_t channels = (kind == 3 || kind == 6) ? 3 : 1;
  if (!limits.allows(*width, *height, channels * (maxval > 255 ? 2 : 1))) return std::nullopt;
  // Every sample takes at least one byte of the body, so a short body is refused before the
  // pixels are allocated.
  const size_t count = static_cast<size_t>(*width * *height * channels);
  const size_t body = bytes.size() - header.position();
  const size_t needed = kind <= 3   ? count
                        : kind == 4 ? (static_cast<size_t>(*width) + 7) / 8 * *height
                                    : count * (maxval > 255 ? 2 : 1);
  if (body < needed) return std::nullopt;
  Raster out = make_raster(static_cast<uint32_t>(*width), static_cast<uint32_t>(*height), channels);
  if (kind <= 3) {
    for (size_t i = 0; i < count; ++i) {
      // A plain bitmap's 1 is black.
      if (bitmap) {
        auto v = header.bit();
        if (!v) return std::nullopt;
        out.samples[i] = *v ? 0 : 255;
      } else {
        auto v = header.number();
        if (!v) return std::nullopt;
        out.samples[i] = to_byte(*v, maxval);
      }
    }
    return out;
  }
  if (!header.end_binary_header()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + header.position();
  const size_t left = bytes.size() - header.position();
  if (bitmap) {
    const size_t stride = (static_cast<size_t>(*width) + 7) / 8;
    if (left / stride < *height) return std::nullopt;
    for (size_t y = 0; y < *height; ++y)
      for (size_t x = 0; x < *width; ++x)
        out.samples[y * *width + x] = ((p[y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
    return out;
  }
  const size_t sample = maxval > 255 ? 2 : 1;
  if (left / sample < count) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t v = sample == 2 ? (uint64_t{p[2 * i]} << 8) | p[2 * i + 1] : p[i];
    out.samples[i] = to_byte(v, maxval);
  }
  return out;
}

std::optional<Raster> decode_farbfeld(std::string_view bytes, const DecodeLimits& limits) {
  if (bytes.size() < 16 || !bytes.starts_with("farbfeld")) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto be32 = [&](size_t at) {
    return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) |
           p[at + 3];
  };
  const uint32_t width = be32(8), height = be32(12);
  if (!limits.allows(width, height, 8)) return std::nullopt;
  const size_t count = size_t{width} * height * 4;
  if ((bytes.size() - 16) / 2 < count) return std::nullopt;
  Raster out = make_raster(width, height, 4);
  // Its 16-bit samples are sRGB and not premultiplied, unlike our 16-bit form: keep the high byte.
  for (size_t i = 0; i < count; ++i) out.samples[i] = p[16 + 2 * i];
  return out;
}

}  // namespace vantor::game::image_http
