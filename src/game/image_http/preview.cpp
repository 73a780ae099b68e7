/*
 * Fetches image bytes under a size cap, tells their format from the leading bytes and turns a
 * raster into a PNG that fits the preview size. The three steps are separate calls: the caller
 * passes the body from fetch_preview_bytes to sniff_image_format, then both the body and the
 * format to raster_preview_png. One DecodeWatch is shared with the decoder through the limits and
 * afterwards tells why a decode ended early. Failures come back as messages that can name the
 * format.
 */
#include "game/image_http/preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "game/download/request.h"
#include "game/image_http/fetcher.h"
#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

// At least 1, so an extreme aspect ratio cannot round a side away: 4096 x 1 at ratio 0.375 becomes
// 1536 x 1, not 1536 x 0.
uint32_t fitted(uint32_t side, double ratio) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(side * ratio)));
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  // Indexed by the enum's value, so the order must match ImageFormat exactly; a new format needs
  // its name at the same position.
  static constexpr std::string_view names[] = {"PNG",     "JPEG", "GIF", "WebP",    "TIFF",
                                               "DDS",     "BMP",  "ICO", "HDR",     "AVIF",
                                               "OpenEXR", "QOI",  "PNM", "farbfeld"};
  return names[static_cast<size_t>(format)];
}

// Short input is fine: starts_with is false when too few bytes are there, and the tests that look
// at fixed offsets check the size first.
std::optional<ImageFormat> sniff_image_format(std::string_view b) {
  using F = ImageFormat;
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return F::Png;
  if (b.starts_with("\xFF\xD8\xFF")) return F::Jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return F::Gif;
  // RIFF is a container shared with other kinds of file, so the form type at offset 8 has to match
  // too.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return F::WebP;
  // The explicit length 4 keeps the embedded zero byte; a plain literal would end there and match
  // on fewer bytes.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)))
    return F::Tiff;
  if (b.starts_with("DDS ")) return F::Dds;
  if (b.starts_with("BM")) return F::Bmp;
  if (b.starts_with(std::string_view("\0\0\1\0", 4))) return F::Ico;
  if (b.starts_with("#?RADIANCE") || b.starts_with("#?RGBE")) return F::Hdr;
  // The box type stands at offset 4, after a four-byte length that varies, so the file's first
  // bytes are not compared.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" &&
      (b.substr(8, 4) == "avif" || b.substr(8, 4) == "avis"))
    return F::Avif;
  if (b.starts_with("\x76\x2f\x31\x01")) return F::OpenExr;
  if (b.starts_with("qoif")) return F::Qoi;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return F::Pnm;
  if (b.starts_with("farbfeld")) return F::Farbfeld;
  return std::nullopt;
}

Result<std::string> fetch_preview_bytes(std::string_view url, const download::HttpTestOptions& test,
                                        SharedCancelFlag cancel) {
  VANTOR_TRY(auto response, fetch_preview_image(url, kPreviewConnectTimeout, kPreviewTotalTimeout,
                                                test, std::move(cancel)));
  if (response.status() < 200 || response.status() > 299)
    return fail(ErrorChain::of_kind(ErrorKind::Http,
                                    fmt::format("Image request answered HTTP status {}",
                                                download::http_status_text(response.status()))));
  // The declared length only allows an early refusal. It may be absent or wrong, so the loop below
  // counts the bytes that really arrive.
  if (auto length = response.content_length(); length && *length > kMaxPreviewBytes)
    return fail(std::string(kPreviewTooLarge));
  std::string body;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    // Never zero, because a body above the cap has already returned. With exactly 8 MiB read, room
    // is 1: a further byte proves the body too large, while a read of 0 accepts it.
    const size_t room = kMaxPreviewBytes + 1 - body.size();
    VANTOR_TRY(size_t n,
               response.read(std::span<char>(chunk.data(), std::min(chunk.size(), room))));
    if (n == 0) break;
    body.append(chunk.data(), n);
    if (body.size() > kMaxPreviewBytes) return fail(std::string(kPreviewTooLarge));
  }
  return body;
}

Result<std::string> raster_preview_png(std::string_view bytes, ImageFormat format,
                                       const CancelFlag* stop, std::chrono::nanoseconds cpu_limit) {
  DecodeWatch watch(stop, cpu_limit);
  // The side and byte limits work together: 4096 x 4096 at 4 bytes a pixel is exactly 64 MiB, so
  // an image with wider samples must have smaller sides to pass.
  const DecodeLimits limits{kMaxPreviewDecodeSide, kMaxPreviewDecodeSide, kMaxPreviewDecodeBytes,
                            &watch};
  std::optional<Raster> raster;
  switch (format) {
    case ImageFormat::Png:
      raster = decode_png(bytes, limits);
      break;
    case ImageFormat::Jpeg:
      raster = decode_jpeg(bytes, limits);
      break;
    case ImageFormat::Gif:
      raster = decode_gif(bytes, limits);
      break;
    case ImageFormat::WebP:
      raster = decode_webp(bytes, limits);
      break;
    case ImageFormat::Bmp:
      raster = decode_bmp(bytes, limits);
      break;
    case ImageFormat::Ico:
      raster = decode_ico(bytes, limits);
      break;
    case ImageFormat::Pnm:
      raster = decode_pnm(bytes, limits);
      break;
    case ImageFormat::Farbfeld:
      raster = decode_farbfeld(bytes, limits);
      break;
    case ImageFormat::Tiff:
      raster = decode_tiff(bytes, limits);
      break;
    case ImageFormat::Hdr:
      raster = decode_radiance(bytes, limits);
      break;
    case ImageFormat::OpenExr:
      raster = decode_openexr(bytes, limits);
      break;
    // These formats are recognised by signature but have no decoder here, so the refusal can name
    // them. The switch has no default and lists each enum value.
    case ImageFormat::Dds:
    case ImageFormat::Avif:
    case ImageFormat::Qoi:
      return fail(fmt::format("No decoder for {} images", image_format_name(format)));
  }
  // Looked at before the raster, so that a stop or a spent time limit is reported as such and not
  // as a broken image. A raster that was still returned is dropped in these cases.
  switch (watch.reason()) {
    case DecodeWatch::Reason::None:
      break;
    case DecodeWatch::Reason::Stopped:
      return fail_cancelled();
    case DecodeWatch::Reason::OutOfTime:
      return fail(fmt::format("The {} image took too long to decode for a preview",
                              image_format_name(format)));
    case DecodeWatch::Reason::TooManyScans:
      return fail(fmt::format("The {} image has more than {} scans, past the preview limit",
                              image_format_name(format), kMaxJpegScans));
  }
  if (!raster)
    return fail(fmt::format(
        "The {} image could not be decoded within the preview limits of {} x {} pixels and 64 MiB",
        image_format_name(format), kMaxPreviewDecodeSide, kMaxPreviewDecodeSide));
  // Only a picture that is too large on some side is scaled; a smaller one keeps its size.
  if (raster->width > kMaxPreviewSide || raster->height > kMaxPreviewSide) {
    // One ratio for both sides keeps the proportions: 3000 x 2000 gives min(0.512, 0.768) and so
    // 1536 x 1024. The outer min holds the result to the limit whatever the rounding does.
    const double ratio = std::min(static_cast<double>(kMaxPreviewSide) / raster->width,
                                  static_cast<double>(kMaxPreviewSide) / raster->height);
    *raster = resample_box(*raster, std::min(kMaxPreviewSide, fitted(raster->width, ratio)),
                           std::min(kMaxPreviewSide, fitted(raster->height, ratio)));
  }
  auto png = encode_png(*raster);
  if (!png) return fail("Could not encode the preview as PNG");
  return std::move(*png);
}

}  // namespace vantor::game::image_http
