#pragma once

// Decoded pixels between the image readers and the icon writer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {
class CancelFlag;
}

namespace vantor::game::image_http {

// Samples in row order, `channels` per pixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA. An 8-bit
// image keeps one byte a sample in `samples`; a sixteen-bit one holds linear, alpha-premultiplied
// samples (the PNG library's 16-bit form) in `wide` and nothing in `samples`. Each image is
// held in the width it was read in, so its pixels take what the limits counted for them.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  bool sixteen_bit = false;
  std::vector<uint8_t> samples;
  std::vector<uint16_t> wide;
};

// What may end a decode that is under way: a stop of the run, a limit of thread CPU time, or,
// for progressive JPEG, more scans than any real picture has. Readers that can spend long on a
// small file look at it as they go.
class DecodeWatch {
 public:
  enum class Reason : uint8_t { None, Stopped, OutOfTime, TooManyScans };
  DecodeWatch(const CancelFlag* stop, std::chrono::nanoseconds cpu_limit);
  // False once the decode should end; reason() says why.
  bool keep_going();
  void refuse(Reason reason) { reason_ = reason; }
  Reason reason() const { return reason_; }

 private:
  const CancelFlag* stop_;
  std::chrono::nanoseconds deadline_;
  Reason reason_ = Reason::None;
};

// Dimensions and memory the readers accept, checked from the header before any pixels. The
// bytes count what a reader holds at once: its own working memory as well as the pixels.
struct DecodeLimits {
  uint32_t max_width;
  uint32_t max_height;
  size_t max_bytes;
  DecodeWatch* watch = nullptr;
  bool allows(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) const {
    return width >= 1 && height >= 1 && width <= max_width && height <= max_height &&
           width * height * bytes_per_pixel <= max_bytes;
  }
};

// Progressive JPEG scans a reader takes at most; a picture needs about ten.
inline constexpr int kMaxJpegScans = 100;

std::optional<Raster> decode_png(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_jpeg(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_gif(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_webp(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_bmp(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_ico(std::string_view bytes, const DecodeLimits& limits);
// The netpbm family (P1 to P7 as bitmap, grey, RGB and their alpha forms) and farbfeld, as
// 8-bit samples.
std::optional<Raster> decode_pnm(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_farbfeld(std::string_view bytes, const DecodeLimits& limits);
// TIFF and OpenEXR through their libraries, read from memory; 8-bit RGB, with alpha when the
// image has it. OpenEXR's linear light is tone mapped as Radiance's is.
std::optional<Raster> decode_tiff(std::string_view bytes, const DecodeLimits& limits);
std::optional<Raster> decode_openexr(std::string_view bytes, const DecodeLimits& limits);
// Radiance RGBE, flat or run-length encoded scanlines, tone mapped to 8-bit RGB.
std::optional<Raster> decode_radiance(std::string_view bytes, const DecodeLimits& limits);
// Linear light of any brightness as an 8-bit sRGB sample: 1 - e^-v, then the sRGB curve.
uint8_t tone_mapped_srgb(float linear);
// By signature; none for an unknown format.
std::optional<Raster> decode_image(std::string_view bytes, const DecodeLimits& limits);

std::optional<std::string> encode_png(const Raster& raster);

// Scaled to width x height, up or down, each target pixel averaging the source area it covers.
// Works one target row at a time, so only a row of intermediate values is held.
Raster resample_box(const Raster& in, uint32_t width, uint32_t height);

}  // namespace vantor::game::image_http
