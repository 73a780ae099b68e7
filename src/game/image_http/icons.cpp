/*
 * Turns image bytes, given directly or fetched from a web address, into artwork text, and turns
 * artwork text back into PNG bytes. fetch_content_icon reads a bounded body and hands it to
 * normalize_content_icon, which decodes, scales and encodes it. decode_content_icon checks the
 * size, signature and header fields without decoding pixels. Each refusal is an empty optional
 * that carries no reason.
 */
#include "game/image_http/icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base64.h"
#include "game/image_http/fetcher.h"
#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Never gives zero: a side of 5 at ratio 0.048 rounds to 0 and becomes 1, so a very thin picture
// keeps a row or column.
uint32_t fitted(uint32_t side, double ratio) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(side * ratio)));
}

// The caller must make sure that at + 4 bytes exist. The unsigned char step keeps bytes from 0x80
// up from sign-extending into the higher bits.
uint32_t be32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return vantor::base64_encode(bytes); }

std::optional<std::string> base64_decode(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> normalize_content_icon(std::string_view bytes) {
  if (bytes.size() > kMaxIconInputBytes) return std::nullopt;
  const DecodeLimits limits{kMaxDecodedSide, kMaxDecodedSide, kMaxDecodeBytes};
  auto raster = decode_image(bytes, limits);
  if (!raster) return std::nullopt;
  // The smaller ratio makes both sides fit: 1024 x 512 gives 0.046875 and so 48 x 24. It may
  // exceed 1, so 16 x 16 grows to 48 x 48.
  const double ratio = std::min(static_cast<double>(kIconSide) / raster->width,
                                static_cast<double>(kIconSide) / raster->height);
  Raster icon = resample_box(*raster, fitted(raster->width, ratio), fitted(raster->height, ratio));
  auto png = encode_png(icon);
  if (!png || png->size() > kMaxIconPngBytes) return std::nullopt;
  return base64_encode(*png);
}

std::optional<std::string> fetch_content_icon(std::string_view url,
                                              const download::HttpTestOptions& test,
                                              const IconDeadlines& deadlines) {
  auto response = fetch_preview_image(url, deadlines.connect, deadlines.total, test);
  if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
  if (auto length = response->content_length(); length && *length > kMaxIconInputBytes)
    return std::nullopt;
  std::string body;
  std::vector<char> chunk(16 * 1024);
  // Reads at most one byte past the cap; that extra byte makes normalize_content_icon refuse the
  // body as too large.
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
  // 24 bytes cover the signature (8), chunk length (4), chunk type (4), width (4) and height (4),
  // so the fixed offsets below stay in range.
  if (!png || png->size() < 24 || png->size() > kMaxIconPngBytes) return std::nullopt;
  if (!png->starts_with(kPngSignature) || png->substr(12, 4) != "IHDR") return std::nullopt;
  const uint32_t width = be32(*png, 16), height = be32(*png, 20);
  if (width < 1 || width > kIconSide || height < 1 || height > kIconSide) return std::nullopt;
  return png;
}

}  // namespace vantor::game::image_http
