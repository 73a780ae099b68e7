#include "game/image_http/icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/image_http/fetcher.h"
#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

uint32_t fitted(uint32_t side, double ratio) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(side * ratio)));
}

// For each output position, the source pixels it covers with their covered fractions.
struct Span {
  size_t first = 0;
  std::vector<double> weights;
};

std::vector<Span> box_spans(uint32_t source, uint32_t target) {
  std::vector<Span> spans(target);
  const double scale = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double begin = i * scale, end = (i + 1) * scale;
    Span& span = spans[i];
    span.first = static_cast<size_t>(std::floor(begin));
    for (size_t s = span.first; s < source && static_cast<double>(s) < end; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(begin, s);
      if (covered > 0) span.weights.push_back(covered);
      else if (span.weights.empty()) span.first = s + 1;
    }
    double total = 0;
    for (double w : span.weights) total += w;
    for (double& w : span.weights) w /= total;
  }
  return spans;
}

Raster resample(const Raster& in, uint32_t width, uint32_t height) {
  const uint32_t ch = in.channels;
  const auto xs = box_spans(in.width, width);
  const auto ys = box_spans(in.height, height);
  std::vector<double> rows(size_t{width} * in.height * ch);
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < ch; ++c) {
        double sum = 0;
        for (size_t k = 0; k < xs[x].weights.size(); ++k)
          sum += xs[x].weights[k] * in.samples[(size_t{y} * in.width + xs[x].first + k) * ch + c];
        rows[(size_t{y} * width + x) * ch + c] = sum;
      }
  Raster out;
  out.width = width;
  out.height = height;
  out.channels = ch;
  out.sixteen_bit = in.sixteen_bit;
  out.samples.resize(size_t{width} * height * ch);
  const double max = in.sixteen_bit ? 65535 : 255;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < ch; ++c) {
        double sum = 0;
        for (size_t k = 0; k < ys[y].weights.size(); ++k)
          sum += ys[y].weights[k] * rows[((ys[y].first + k) * width + x) * ch + c];
        out.samples[(size_t{y} * width + x) * ch + c] =
            static_cast<uint16_t>(std::clamp(std::round(sum), 0.0, max));
      }
  return out;
}

uint32_t be32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end, and at most two characters of it.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
        n <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;
      size_t v = kAlphabet.find(c);
      if (v == kAlphabet.npos) return std::nullopt;
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    // Bits beyond the last whole byte must be zero.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0))
      return std::nullopt;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::optional<std::string> normalize_content_icon(std::string_view bytes) {
  if (bytes.size() > kMaxIconInputBytes) return std::nullopt;
  const DecodeLimits limits{kMaxDecodedSide, kMaxDecodedSide, kMaxDecodeBytes};
  auto raster = decode_image(bytes, limits);
  if (!raster) return std::nullopt;
  const double ratio = std::min(static_cast<double>(kIconSide) / raster->width,
                                static_cast<double>(kIconSide) / raster->height);
  Raster icon = resample(*raster, fitted(raster->width, ratio), fitted(raster->height, ratio));
  auto png = encode_png(icon);
  if (!png || png->size() > kMaxIconPngBytes) return std::nullopt;
  return base64_encode(*png);
}

std::optional<std::string> fetch_content_icon(std::string_view url,
                                              const download::HttpTestOptions& test) {
  auto response = fetch_preview_image(url, kIconConnectTimeout, kIconTotalTimeout, test);
  if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
  if (auto length = response->content_length(); length && *length > kMaxIconInputBytes)
    return std::nullopt;
  std::string body;
  std::vector<char> chunk(16 * 1024);
  while (body.size() <= kMaxIconInputBytes) {
    auto n = response->read(std::span<char>(
        chunk.data(), std::min(chunk.size(), kMaxIconInputBytes + 1 - body.size())));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    body.append(chunk.data(), *n);
  }
  return normalize_content_icon(body);
}

std::optional<std::string> decode_content_icon(std::string_view artwork) {
  if (artwork.size() > kMaxArtworkChars) return std::nullopt;
  auto png = base64_decode(artwork);
  if (!png || png->size() < 24 || png->size() > kMaxIconPngBytes) return std::nullopt;
  if (!png->starts_with(kPngSignature) || png->substr(12, 4) != "IHDR") return std::nullopt;
  const uint32_t width = be32(*png, 16), height = be32(*png, 20);
  if (width < 1 || width > kIconSide || height < 1 || height > kIconSide) return std::nullopt;
  return png;
}

}  // namespace vantor::game::image_http
