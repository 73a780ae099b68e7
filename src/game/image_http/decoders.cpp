// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE
// clang-format on

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "core/cancel_flag.h"
#include "game/image_http/raster.h"
#include "platform/thread.h"

namespace vantor::game::image_http {

namespace {

// A plain char may be signed, and a byte such as 0x89 would then sign-extend in the shifts below.
const auto* as_bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Each byte is widened before its shift, as an int shifted by 24 could reach the sign bit. Neither
// reader checks bounds; callers do.
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Rows are packed without padding and start as zeros, which decode_gif relies on for transparent
// pixels. The size comes from the file, so callers ask the limits first.
Raster make_raster(uint32_t width, uint32_t height, uint32_t channels, bool sixteen) {
  Raster r;
  r.width = width;
  r.height = height;
  r.channels = channels;
  r.sixteen_bit = sixteen;
  if (sixteen)
    r.wide.assign(size_t{width} * height * channels, 0);
  else
    r.samples.assign(size_t{width} * height * channels, 0);
  return r;
}

// ---- JPEG: libjpeg reports errors by longjmp, so the jumping function keeps every value
// it changes in memory owned by its caller.

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to this part, and jpeg_fail casts it
  // to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Stands in for libjpeg's default error exit, which would end the process. The jump runs no
// destructors and is valid only while run_jpeg is on the stack.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

// Lives in decode_jpeg's frame, so pixels allocated before a jump are still released normally.
struct JpegJob {
  const unsigned char* data;
  size_t size;
  const DecodeLimits* limits;
  Raster raster;
  bool ok = false;
};

// The library calls this as it reads and decodes; a progressive file may hold any number of
// scans, each a pass over the whole picture, so their count is capped and the time watched.
struct JpegProgress {
  jpeg_progress_mgr manager;
  DecodeWatch* watch;
};

// Without a watch neither check applies. Stopping goes through jpeg_fail like a decoding error, so
// run_jpeg cleans up in one place.
void jpeg_progress(j_common_ptr common) {
  auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (progress->watch && info->input_scan_number > kMaxJpegScans)
    progress->watch->refuse(DecodeWatch::Reason::TooManyScans);
  if (progress->watch && !progress->watch->keep_going()) jpeg_fail(common);
}

void run_jpeg(JpegJob* job) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  if (!info.err) return;  // the library could not be opened
  error.manager.error_exit = jpeg_fail;
  error.manager.output_message = jpeg_quiet;
  // Must come before jpeg_create_decompress, which can already raise an error. Even
  // jpeg_finish_decompress may land here after `ok` became true, hence the reset.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    job->ok = false;
    return;
  }
  jpeg_create_decompress(&info);
  // Attached after creation, because jpeg_create_decompress clears this field.
  JpegProgress progress{{jpeg_progress, 0, 0, 0, 0}, job->limits->watch};
  info.progress = &progress.manager;
  jpeg_mem_src(&info, job->data, static_cast<unsigned long>(job->size));
  // libjpeg has no conversion from CMYK or YCCK to RGB, so both are refused. The limits are asked
  // with the output's channels: one for grey, otherwise three.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.jpeg_color_space == JCS_CMYK ||
      info.jpeg_color_space == JCS_YCCK ||
      !job->limits->allows(info.image_width, info.image_height, info.num_components == 1 ? 1 : 3)) {
    jpeg_destroy_decompress(&info);
    return;
  }
  // The library's own buffers (a progressive file's coefficients for the whole picture) get
  // what the pixels leave of the limit; needing more, it refuses instead of swapping to disk.
  const uint64_t pixel_bytes =
      uint64_t{info.image_width} * info.image_height * (info.num_components == 1 ? 1 : 3);
  info.mem->max_memory_to_use =
      static_cast<long>(std::max<uint64_t>(job->limits->max_bytes - pixel_bytes, 1));
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  const uint32_t channels = static_cast<uint32_t>(info.output_components);
  job->raster = make_raster(info.output_width, info.output_height, channels, false);
  const size_t stride = size_t{info.output_width} * channels;
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {job->raster.samples.data() + size_t{info.output_scanline} * stride};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
  }
  // Reading may have stopped early; only a picture with its last row delivered counts.
  job->ok = info.output_scanline == info.output_height;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

// ---- GIF

struct GifSource {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

// Copies at most what is left, so `pos` never passes `size` and the subtraction cannot wrap. With
// 10 bytes left and 16 wanted it returns 10, which giflib takes as a read error.
int gif_read(GifFileType* gif, GifByteType* out, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(wanted, 0)), source->size - source->pos);
  std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

// Closes the decoder on each return path of decode_gif. The close error is ignored, since the
// result is settled by then.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// ---- BMP and the bitmaps inside ICO files

struct Mask {
  uint32_t mask = 0;
  // Scales a channel of any bit width to 0..255. For mask 0x7C00 the shift is 10 and the maximum
  // 31, so a field of 16 gives 16 * 255 / 31 = 131.
  uint32_t get(uint32_t pixel) const {
    // Has to be caught first: an empty mask would give an invalid shift of 32 and a maximum of
    // zero to divide by.
    if (mask == 0) return 255;
    int shift = std::countr_zero(mask);
    uint32_t bits = static_cast<uint32_t>(std::popcount(mask >> shift));
    uint32_t value = (pixel & mask) >> shift;
    uint32_t max = bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
    return static_cast<uint32_t>(uint64_t{value} * 255 / max);
  }
};

// `dib` starts at the bitmap's info header; `pixels` is where the pixel rows start (none:
// right after the header, masks and palette, as inside an ICO file).
std::optional<Raster> decode_dib(std::string_view dib, std::optional<size_t> pixels_at, bool icon,
                                 const DecodeLimits& limits) {
  const auto* p = as_bytes(dib);
  if (dib.size() < 12) return std::nullopt;
  const uint32_t header = le32(p);
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = 0, colors_used = 0;
  size_t palette_entry = 4;
  // The 12-byte header has 16-bit sizes and three-byte palette entries; the longer ones have
  // 32-bit sizes and four-byte entries.
  if (header == 12) {
    width = le16(p + 4);
    height = static_cast<int16_t>(le16(p + 6));
    bpp = le16(p + 10);
    palette_entry = 3;
  } else if (header >= 40 && dib.size() >= header) {
    width = static_cast<int32_t>(le32(p + 4));
    height = static_cast<int32_t>(le32(p + 8));
    bpp = le16(p + 14);
    compression = le32(p + 16);
    colors_used = le32(p + 32);
  } else {
    return std::nullopt;
  }
  // A negative height means the top row is stored first. In 64 bits even the lowest 32-bit value
  // can be negated.
  const bool top_down = height < 0;
  if (top_down) height = -height;
  // An icon's header counts the colour rows and the mask rows together, so a 32-row icon states
  // 64.
  if (icon) height /= 2;
  if (width <= 0 || height <= 0) return std::nullopt;
  Mask r, g, b, a;
  size_t offset = header;
  // Without stated masks the layouts are fixed: 5-5-5 for 16 bits, 8-8-8 for 24 and 32. The top
  // byte of a 32-bit pixel is taken as alpha only in icons.
  if (compression == 0) {
    if (bpp == 16) r.mask = 0x7C00, g.mask = 0x03E0, b.mask = 0x001F;
    if (bpp == 32 || bpp == 24) r.mask = 0xFF0000, g.mask = 0xFF00, b.mask = 0xFF;
    if (bpp == 32 && icon) a.mask = 0xFF000000;
  } else if ((compression == 3 || compression == 6) && (bpp == 16 || bpp == 32)) {
    const size_t count = compression == 6 ? 4 : 3;
    // Headers of 52 bytes or more contain the masks at offset 40. Shorter ones are followed by
    // them, which moves the pixels back by 12 or 16 bytes.
    const unsigned char* m = header >= 52 ? p + 40 : p + header;
    if (header < 52) offset += count * 4;
    if (dib.size() < static_cast<size_t>(m - p) + count * 4) return std::nullopt;
    r.mask = le32(m), g.mask = le32(m + 4), b.mask = le32(m + 8);
    if (count == 4 || header >= 56) a.mask = le32(m + 12);
  } else {
    return std::nullopt;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  std::vector<std::array<uint8_t, 3>> palette;
  if (bpp <= 8) {
    // Zero means the full palette of the depth, such as 16 entries for 4 bits.
    size_t count = colors_used ? colors_used : (size_t{1} << bpp);
    if (count > 256 || offset + count * palette_entry > dib.size()) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* e = p + offset + i * palette_entry;
      palette.push_back({e[2], e[1], e[0]});
    }
    offset += count * palette_entry;
  }
  // A 32-bit icon carries its own alpha, so the mask serves the lower depths. These get four
  // channels even if the mask turns out to be missing.
  const bool has_and_mask = icon && bpp < 32;
  const uint32_t channels = (a.mask != 0 || has_and_mask) ? 4 : 3;
  if (!limits.allows(static_cast<uint64_t>(width), static_cast<uint64_t>(height), channels))
    return std::nullopt;
  const size_t start = pixels_at.value_or(offset);
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is 3
  // words, so 12 bytes.
  const size_t stride = ((bpp * static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t mask_stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  // Dividing the bytes left avoids a product that could overflow. After this, each colour row is
  // known to lie inside `dib`.
  if (start > dib.size() || (dib.size() - start) / stride < static_cast<size_t>(height))
    return std::nullopt;
  const unsigned char* and_mask = nullptr;
  // A mask that is cut short is ignored, leaving the icon opaque rather than failing it.
  if (has_and_mask && dib.size() - start - stride * static_cast<size_t>(height) >=
                          mask_stride * static_cast<size_t>(height))
    and_mask = p + start + stride * static_cast<size_t>(height);
  Raster out =
      make_raster(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels, false);
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    // Rows normally run bottom up: with height 4, stored row 0 becomes y 3.
    const size_t y = top_down ? row : static_cast<size_t>(height) - 1 - row;
    const unsigned char* line = p + start + row * stride;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      uint32_t rgba[4] = {0, 0, 0, 255};
      if (bpp <= 8) {
        size_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, giving the low half of the same byte.
        uint32_t index = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // The palette may be shorter than the depth can address; an index past its end rejects the
        // whole picture.
        if (index >= palette.size()) return std::nullopt;
        rgba[0] = palette[index][0], rgba[1] = palette[index][1], rgba[2] = palette[index][2];
      } else {
        uint32_t pixel = 0;
        const unsigned char* q = line + x * (bpp / 8);
        if (bpp == 16) pixel = le16(q);
        if (bpp == 24) pixel = q[0] | (q[1] << 8) | (uint32_t{q[2]} << 16);
        if (bpp == 32) pixel = le32(q);
        rgba[0] = r.get(pixel), rgba[1] = g.get(pixel), rgba[2] = b.get(pixel);
        if (a.mask) rgba[3] = a.get(pixel);
      }
      if (and_mask) {
        // The mask is stored in the same order as the colours, hence `row` and not `y`. A set bit
        // makes the pixel transparent.
        const unsigned char* mline = and_mask + row * mask_stride;
        if ((mline[x / 8] >> (7 - x % 8)) & 1) rgba[3] = 0;
      }
      uint8_t* dst = out.samples.data() + (y * static_cast<size_t>(width) + x) * channels;
      for (uint32_t c = 0; c < channels; ++c) dst[c] = static_cast<uint8_t>(rgba[c]);
    }
  }
  return out;
}

}  // namespace

// The budget is CPU time of the constructing thread, so the watch must be made and asked on the
// thread that decodes. Time spent waiting does not count.
DecodeWatch::DecodeWatch(const CancelFlag* stop, std::chrono::nanoseconds cpu_limit)
    : stop_(stop), deadline_(platform::current_thread_cpu_time() + cpu_limit) {}

// Once a reason is set the answer stays false without another look at the clock. Cancellation is
// checked first and wins when both apply.
bool DecodeWatch::keep_going() {
  if (reason_ != Reason::None) return false;
  if (stop_ && stop_->is_cancelled())
    reason_ = Reason::Stopped;
  else if (platform::current_thread_cpu_time() > deadline_)
    reason_ = Reason::OutOfTime;
  return reason_ == Reason::None;
}

std::optional<Raster> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Dropping the other flags, such as colour map and BGR order, leaves grey or RGB samples with
  // alpha last. The linear flag stands for 16-bit samples.
  image.format &= PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_LINEAR;
  const bool sixteen = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  const uint32_t channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  // Sixteen-bit samples count double, so RGBA is asked for as 8 bytes a pixel.
  if (!limits.allows(image.width, image.height, channels * (sixteen ? 2 : 1))) {
    // Needed on this path because png_image_finish_read, which releases the reader even when it
    // fails, is not reached.
    png_image_free(&image);
    return std::nullopt;
  }
  // Read straight into the raster, whose samples have the image's own width.
  Raster out = make_raster(image.width, image.height, channels, sixteen);
  void* pixels = sixteen ? static_cast<void*>(out.wide.data()) : out.samples.data();
  if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<Raster> decode_jpeg(std::string_view bytes, const DecodeLimits& limits) {
  JpegJob job{as_bytes(bytes), bytes.size(), &limits, {}, false};
  run_jpeg(&job);
  if (!job.ok) return std::nullopt;
  // A member of a local is not moved implicitly on return; without the move the whole picture
  // would be copied.
  return std::move(job.raster);
}

// Returns the first image alone, painted on a transparent canvas of the full screen size. Later
// frames are not read, and a file that ends before an image gives nothing.
std::optional<Raster> decode_gif(std::string_view bytes, const DecodeLimits& limits) {
  GifSource source{as_bytes(bytes), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gif_read, &error));
  if (!gif) return std::nullopt;
  const uint32_t width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
  const uint32_t height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
  if (!limits.allows(width, height, 4)) return std::nullopt;
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      // This block precedes the image it applies to, so its transparent index is kept until the
      // image descriptor arrives.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
        GraphicsControlBlock block;
        if (DGifExtensionToGCB(ext[0], ext + 1, &block) == GIF_OK)
          transparent = block.TransparentColor;
      }
      // The remaining sub-blocks must be read through, or the next record type would be taken from
      // inside the extension.
      while (ext)
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    // The image can be larger than the canvas, so its own size is checked before it sizes the line
    // buffer.
    if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
        static_cast<uint32_t>(desc.Width) > limits.max_width ||
        static_cast<uint32_t>(desc.Height) > limits.max_height)
      return std::nullopt;
    Raster out = make_raster(width, height, 4, false);
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    std::vector<int> rows;
    // Interlaced rows come in four passes: for height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
    // 9.
    if (desc.Interlace) {
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < desc.Height; y += steps[pass]) rows.push_back(y);
    } else {
      for (int y = 0; y < desc.Height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return std::nullopt;
      const uint32_t cy = static_cast<uint32_t>(desc.Top + y);
      // The row had to be decoded anyway, since the rows form one compressed stream; outside the
      // canvas it is dropped.
      if (cy >= height) continue;
      for (int x = 0; x < desc.Width; ++x) {
        const uint32_t cx = static_cast<uint32_t>(desc.Left + x);
        if (cx >= width) break;
        const int index = line[static_cast<size_t>(x)];
        // Skipped pixels keep the zero alpha they got from make_raster.
        if (index == transparent || index >= map->ColorCount) continue;
        uint8_t* dst = out.samples.data() + (size_t{cy} * width + cx) * 4;
        dst[0] = map->Colors[index].Red;
        dst[1] = map->Colors[index].Green;
        dst[2] = map->Colors[index].Blue;
        dst[3] = 255;
      }
    }
    return out;
  }
}

std::optional<Raster> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  // Animations are refused because the simple decode calls below handle still pictures.
  if (WebPGetFeatures(as_bytes(bytes), bytes.size(), &features) != VP8_STATUS_OK ||
      features.has_animation)
    return std::nullopt;
  const uint32_t channels = features.has_alpha ? 4 : 3;
  if (features.width <= 0 || features.height <= 0 ||
      !limits.allows(static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height),
                     channels))
    return std::nullopt;
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  Raster out = make_raster(width, height, channels, false);
  const int stride = static_cast<int>(width * channels);
  uint8_t* done = features.has_alpha
                      ? WebPDecodeRGBAInto(as_bytes(bytes), bytes.size(), out.samples.data(),
                                           out.samples.size(), stride)
                      : WebPDecodeRGBInto(as_bytes(bytes), bytes.size(), out.samples.data(),
                                          out.samples.size(), stride);
  if (!done) return std::nullopt;
  return out;
}

std::optional<Raster> decode_bmp(std::string_view bytes, const DecodeLimits& limits) {
  // 26 bytes are the 14-byte file header plus the smallest info header, so the read at offset 10
  // is in range.
  if (bytes.size() < 26 || !bytes.starts_with("BM")) return std::nullopt;
  const size_t pixels = le32(as_bytes(bytes) + 10);
  // The stored offset counts from the file's start, decode_dib's from the info header: 54 becomes
  // 40. Anything below 14 would wrap.
  if (pixels < 14) return std::nullopt;
  return decode_dib(bytes.substr(14), pixels - 14, false, limits);
}

// Chooses one directory entry and decodes it; if that fails, no other entry is tried.
std::optional<Raster> decode_ico(std::string_view bytes, const DecodeLimits& limits) {
  const auto* p = as_bytes(bytes);
  if (bytes.size() < 6 || le16(p) != 0 || le16(p + 2) != 1) return std::nullopt;
  const size_t count = le16(p + 4);
  if (count == 0 || bytes.size() < 6 + count * 16) return std::nullopt;
  size_t best = count;
  uint64_t best_score = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = p + 6 + i * 16;
    // A size byte cannot hold 256, so zero stands for it.
    const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, bpp = le16(e + 6);
    // Area decides and depth breaks ties: 48x48 at 8 bits scores 589832 and beats 32x32 at 32 bits
    // with 262176. Equal scores keep the earlier entry.
    const uint64_t score = (w * h << 8) | std::min<uint64_t>(bpp, 255);
    if (best == count || score > best_score) best = i, best_score = score;
  }
  const unsigned char* e = p + 6 + best * 16;
  const size_t size = le32(e + 8), offset = le32(e + 12);
  if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
  std::string_view image = bytes.substr(offset, size);
  // An entry may hold a complete PNG instead of a bitmap. Either decoder checks the limits against
  // the image's own size, not the directory's.
  if (image.starts_with("\x89PNG\r\n\x1a\n")) return decode_png(image, limits);
  return decode_dib(image, std::nullopt, true, limits);
}

// Goes by the leading bytes alone. Once a signature matches, that decoder's answer is final.
std::optional<Raster> decode_image(std::string_view bytes, const DecodeLimits& limits) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return decode_png(bytes, limits);
  if (bytes.starts_with("\xFF\xD8\xFF")) return decode_jpeg(bytes, limits);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return decode_gif(bytes, limits);
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return decode_webp(bytes, limits);
  if (bytes.starts_with("BM")) return decode_bmp(bytes, limits);
  // The length is explicit because the literal starts with a zero byte and would otherwise make an
  // empty view.
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4))
    return decode_ico(bytes, limits);
  return std::nullopt;
}

std::optional<std::string> encode_png(const Raster& raster) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = raster.width;
  image.height = raster.height;
  // One channel is grey, two grey with alpha, three colour, four colour with alpha, so an even
  // count means alpha.
  image.format = (raster.channels >= 3 ? PNG_FORMAT_FLAG_COLOR : 0u) |
                 (raster.channels % 2 == 0 ? PNG_FORMAT_FLAG_ALPHA : 0u) |
                 (raster.sixteen_bit ? PNG_FORMAT_FLAG_LINEAR : 0u);
  const void* pixels =
      raster.sixteen_bit ? static_cast<const void*>(raster.wide.data()) : raster.samples.data();
  // One pass into room for the largest PNG these pixels can make: asking the library for the
  // size first would compress everything twice.
  std::string out;
  bool written = false;
  out.resize_and_overwrite(PNG_IMAGE_PNG_SIZE_MAX(image), [&](char* buffer, size_t room) {
    // Goes in as the room available and comes back as the bytes written, which becomes the
    // string's length.
    png_alloc_size_t size = room;
    written = png_image_write_to_memory(&image, buffer, &size, 0, pixels, 0, nullptr) != 0;
    return written ? static_cast<size_t>(size) : 0;
  });
  if (!written) return std::nullopt;
  out.shrink_to_fit();  // the room reserved is several times the PNG, and previews are kept
  return out;
}

}  // namespace vantor::game::image_http
