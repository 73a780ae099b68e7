#pragma once

// Pictures named by web addresses in catalog data become PNG previews here: the bytes are
// fetched within a fixed cap, the format is told by its signature, and a raster is decoded
// within fixed dimension and memory limits and scaled down to fit the preview size. Nothing
// fetched is ever handed on as it came.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"

namespace vantor::game::image_http {

enum class ImageFormat : uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Tiff,
  Dds,
  Bmp,
  Ico,
  Hdr,
  Avif,
  OpenExr,
  Qoi,
  Pnm,
  Farbfeld,
};

inline constexpr size_t kMaxPreviewBytes = 8388608;
inline constexpr uint32_t kMaxPreviewDecodeSide = 4096;
inline constexpr size_t kMaxPreviewDecodeBytes = 67108864;
inline constexpr uint32_t kMaxPreviewSide = 1536;
// Thread CPU time one picture may take to become a preview.
inline constexpr std::chrono::milliseconds kPreviewCpuLimit = std::chrono::seconds(2);

inline constexpr std::string_view kPreviewTooLarge = "Image exceeds the 8 MiB preview limit";

std::string_view image_format_name(ImageFormat format);

// The raster format the first bytes announce; none for anything else (taken to be SVG).
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// The body of a public image address: a declared length above the cap is refused before
// reading, and at most one byte more than the cap is read. A raised `cancel` ends the fetch.
Result<std::string> fetch_preview_bytes(std::string_view url,
                                        const download::HttpTestOptions& test = {},
                                        SharedCancelFlag cancel = nullptr);

// Decodes a raster within the preview limits and encodes it as PNG, scaled down (never up)
// to fit the preview size. A decode that can run long ends when `stop` is raised or after
// `cpu_limit` of the thread's time, each with its own refusal.
Result<std::string> raster_preview_png(std::string_view bytes, ImageFormat format,
                                       const CancelFlag* stop = nullptr,
                                       std::chrono::nanoseconds cpu_limit = kPreviewCpuLimit);

}  // namespace vantor::game::image_http
