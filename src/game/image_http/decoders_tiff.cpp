// TIFF through libtiff, read from the bytes in memory: no file is opened, nothing is mapped,
// and every allocation the library makes is held to the decode limit.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

struct MemoryFile {
  std::string_view bytes;
  uint64_t at = 0;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t wanted) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (wanted <= 0 || file->at >= file->bytes.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(wanted), file->bytes.size() - file->at);
  std::memcpy(out, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = file->at;
  else if (whence == SEEK_END)
    base = file->bytes.size();
  else if (whence != SEEK_SET)
    return static_cast<toff_t>(-1);
  // Offsets come from the file; one that wraps around is a fault, not a position.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  file->at = base + offset;
  return file->at;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// The library's complaints about a damaged file go nowhere: the preview only reports that it
// could not be decoded. Answering 1 keeps them from the library's global handler as well.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

std::optional<Raster> decode_tiff(std::string_view bytes, const DecodeLimits& limits) {
  MemoryFile file{bytes};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limits.max_bytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_quiet, nullptr);
  // "m": never map; the callbacks above are the only way the library sees the bytes.
  std::unique_ptr<TIFF, TiffCloser> tiff(
      TIFFClientOpenExt("preview", "rm", &file, tiff_read, tiff_write, tiff_seek, tiff_close,
                        tiff_size, tiff_map, tiff_unmap, options.get()));
  if (!tiff) return std::nullopt;
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1)
    return std::nullopt;
  // The library hands every image over as 8-bit RGBA, held beside the preview's own samples.
  if (!limits.allows(width, height, 4 + 4)) return std::nullopt;
  char message[1024];
  if (TIFFRGBAImageOK(tiff.get(), message) != 1) return std::nullopt;
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const bool alpha = extra_count > 0;

  std::vector<uint32_t> packed(size_t{width} * height);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, packed.data(), ORIENTATION_TOPLEFT, 1) !=
      1)
    return std::nullopt;
  Raster out;
  out.width = width;
  out.height = height;
  out.channels = alpha ? 4 : 3;
  out.samples.resize(packed.size() * out.channels);
  for (size_t i = 0; i < packed.size(); ++i) {
    const uint32_t p = packed[i];
    uint32_t rgba[4] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)};
    // The library premultiplies alpha; our 8-bit form is straight.
    if (alpha && rgba[3] > 0 && rgba[3] < 255)
      for (int c = 0; c < 3; ++c)
        rgba[c] = std::min<uint32_t>(255, (rgba[c] * 255 + rgba[3] / 2) / rgba[3]);
    for (uint32_t c = 0; c < out.channels; ++c)
      out.samples[i * out.channels + c] = static_cast<uint8_t>(rgba[c]);
  }
  return out;
}

}  // namespace vantor::game::image_http
