#pragma once

// Content icons in one stored form, the artwork text: base64 of a PNG of at most 48 by 48
// pixels and 64 KiB, made from any common raster format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/download/http_client.h"
#include "game/image_http/fetcher.h"

namespace vantor::game::image_http {

inline constexpr size_t kMaxIconInputBytes = 524288;
inline constexpr uint32_t kMaxDecodedSide = 1024;
inline constexpr size_t kMaxDecodeBytes = 8388608;
inline constexpr uint32_t kIconSide = 48;
inline constexpr size_t kMaxIconPngBytes = 65536;
inline constexpr size_t kMaxArtworkChars = 87384;

// Image bytes (PNG, JPEG, GIF, WebP, BMP or ICO, told by their signature) to artwork text.
std::optional<std::string> normalize_content_icon(std::string_view bytes);

// How long an icon fetch may take to connect and in all.
struct IconDeadlines {
  std::chrono::milliseconds connect = kIconConnectTimeout;
  std::chrono::milliseconds total = kIconTotalTimeout;
};

// An image address to artwork text through the public image fetcher (2 s to connect, 4 s in
// all). `test` and other `deadlines` are for tests and vantor-probe only.
std::optional<std::string> fetch_content_icon(std::string_view url,
                                              const download::HttpTestOptions& test = {},
                                              const IconDeadlines& deadlines = {});

// Artwork text back to its PNG bytes, only when it is a valid artwork.
std::optional<std::string> decode_content_icon(std::string_view artwork);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with canonical padding; anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantor::game::image_http
