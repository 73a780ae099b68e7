// OpenEXR through the OpenEXR library, read from the bytes in memory through the library's
// own string stream. The library sizes its tables and buffers from the header as soon as a
// file is opened, so the headers are walked here first: every attribute must fit in the bytes
// there are, and each data window and tile must be within the decode limits before the library
// sees a byte.
//
// The library (and Iex, IlmThread, Imath behind it) is opened on the first OpenEXR preview
// instead of at every start. Its interface is C++, so the few members used are looked up by
// their names under the library's versioned namespace and called on objects laid out by its
// headers; the soname pins that interface.
// Half values become floats by shifting bits, exactly as the table in Imath would give them,
// so that nothing here refers to that library's data.
#define IMATH_HALF_NO_LOOKUP_TABLE
#include <ImfRgbaFile.h>
#include <ImfStdIO.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "game/image_http/raster.h"
#include "platform/lazy_library.h"

namespace vantor::game::image_http {

namespace {

constexpr uint32_t kLongNamesFlag = 0x400;
constexpr uint32_t kDeepFlag = 0x800;
constexpr uint32_t kMultiPartFlag = 0x1000;

class HeaderWalk {
 public:
  explicit HeaderWalk(std::string_view bytes) : b_(bytes) {}
  std::optional<uint32_t> u32() {
    if (b_.size() - at_ < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b_[at_ + i]);
    at_ += 4;
    return v;
  }
  std::optional<int32_t> i32() {
    auto v = u32();
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
  }
  // A name ended by a zero byte; empty at the zero byte that ends a header.
  std::optional<std::string_view> name(size_t longest) {
    const size_t end = b_.find('\0', at_);
    if (end == std::string_view::npos || end - at_ > longest) return std::nullopt;
    auto out = b_.substr(at_, end - at_);
    at_ = end + 1;
    return out;
  }
  bool skip(size_t n) {
    if (b_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool at_zero() const { return at_ < b_.size() && b_[at_] == '\0'; }

 private:
  std::string_view b_;
  size_t at_ = 0;
};

// One header up to its closing zero byte: true when it is sound and its image and tiles are
// within the limits.
bool header_within(HeaderWalk& walk, bool long_names, const DecodeLimits& limits) {
  const size_t longest = long_names ? 255 : 31;
  bool has_window = false;
  for (;;) {
    auto attribute = walk.name(longest);
    if (!attribute) return false;
    if (attribute->empty()) return has_window;
    auto type = walk.name(longest);
    auto size = walk.i32();
    if (!type || !size || *size < 0) return false;
    if (*attribute == "dataWindow" && *type == "box2i" && *size == 16) {
      auto x0 = walk.i32(), y0 = walk.i32(), x1 = walk.i32(), y1 = walk.i32();
      if (!x0 || !y0 || !x1 || !y1) return false;
      const int64_t width = int64_t{*x1} - *x0 + 1, height = int64_t{*y1} - *y0 + 1;
      if (width < 1 || height < 1 ||
          !limits.allows(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 8))
        return false;
      has_window = true;
    } else if (*attribute == "tiles" && *type == "tiledesc" && *size == 9) {
      auto tile_width = walk.u32(), tile_height = walk.u32();
      if (!tile_width || !tile_height || !walk.skip(1)) return false;
      if (!limits.allows(*tile_width, *tile_height, 8)) return false;
    } else if (!walk.skip(static_cast<size_t>(*size))) {
      return false;
    }
  }
}

bool headers_within(std::string_view bytes, const DecodeLimits& limits) {
  HeaderWalk walk(bytes);
  auto magic = walk.u32();
  auto version = walk.u32();
  if (!magic || *magic != 20000630u || !version || (*version & 0xFF) != 2) return false;
  if (*version & kDeepFlag) return false;  // no colour to show
  const bool long_names = (*version & kLongNamesFlag) != 0;
  if (!(*version & kMultiPartFlag)) return header_within(walk, long_names, limits);
  // Every part's header is read when the file opens, up to the empty header that ends them.
  do {
    if (!header_within(walk, long_names, limits)) return false;
  } while (!walk.at_zero());
  return true;
}

// The members of the library's classes that the preview calls, as functions taking the object.
struct OpenExr {
  void (*stream_construct)(void* stream);
  void (*stream_destroy)(void* stream);
  void (*stream_set)(void* stream, const std::string& bytes);
  void (*file_construct)(void* file, void* stream, int threads);
  void (*file_destroy)(void* file);
  const Imath::Box2i& (*data_window)(const void* file);
  Imf::RgbaChannels (*channels)(const void* file);
  void (*set_frame_buffer)(void* file, Imf::Rgba* base, size_t x_stride, size_t y_stride);
  void (*read_pixels)(void* file, int first, int last);
};

template <class F>
bool look_up(vantor::platform::LazyLibrary& library, F*& out, const char* name) {
  out = library.function<F>(name);
  return out != nullptr;
}

// Null when the library or one of the members is missing.
const OpenExr* open_exr() {
  static const OpenExr* const found = []() -> const OpenExr* {
    static vantor::platform::LazyLibrary library("libOpenEXR-3_1.so.30");
    static OpenExr exr;
    const bool all =
        look_up(library, exr.stream_construct, "_ZN7Imf_3_111StdISStreamC1Ev") &&
        look_up(library, exr.stream_destroy, "_ZN7Imf_3_111StdISStreamD1Ev") &&
        look_up(library, exr.stream_set,
                "_ZN7Imf_3_111StdISStream3strERKNSt7__cxx1112basic_stringIcSt11char_"
                "traitsIcESaIcEEE") &&
        look_up(library, exr.file_construct, "_ZN7Imf_3_113RgbaInputFileC1ERNS_7IStreamEi") &&
        look_up(library, exr.file_destroy, "_ZN7Imf_3_113RgbaInputFileD1Ev") &&
        look_up(library, exr.data_window, "_ZNK7Imf_3_113RgbaInputFile10dataWindowEv") &&
        look_up(library, exr.channels, "_ZNK7Imf_3_113RgbaInputFile8channelsEv") &&
        look_up(library, exr.set_frame_buffer,
                "_ZN7Imf_3_113RgbaInputFile14setFrameBufferEPNS_4RgbaEmm") &&
        look_up(library, exr.read_pixels, "_ZN7Imf_3_113RgbaInputFile10readPixelsEii");
    return all ? &exr : nullptr;
  }();
  return found;
}
static_assert(std::is_same_v<Imf::StdISStream, Imf_3_1::StdISStream>,
              "the member names above are those of OpenEXR 3.1");

// Library objects in storage of ours, each ended by the library once it was made. They are
// only ever addressed by the library, so nothing here needs its type information.
class StreamHolder {
 public:
  StreamHolder(const OpenExr& exr, const std::string& bytes) : exr_(exr) {
    exr.stream_construct(storage_);
    try {
      exr.stream_set(storage_, bytes);
    } catch (...) {
      exr.stream_destroy(storage_);
      throw;
    }
  }
  ~StreamHolder() { exr_.stream_destroy(storage_); }
  StreamHolder(const StreamHolder&) = delete;
  StreamHolder& operator=(const StreamHolder&) = delete;
  // The stream as the library's IStream: StdISStream derives from it alone, at offset zero.
  void* stream() { return storage_; }

 private:
  const OpenExr& exr_;
  alignas(Imf::StdISStream) unsigned char storage_[sizeof(Imf::StdISStream)];
};

class FileHolder {
 public:
  // A file the library refuses throws from its constructor, which has undone its own work.
  FileHolder(const OpenExr& exr, void* stream) : exr_(exr) {
    exr.file_construct(storage_, stream, 0);
  }
  ~FileHolder() { exr_.file_destroy(storage_); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  void* get() { return storage_; }

 private:
  const OpenExr& exr_;
  alignas(Imf::RgbaInputFile) unsigned char storage_[sizeof(Imf::RgbaInputFile)];
};

}  // namespace

std::optional<Raster> decode_openexr(std::string_view bytes, const DecodeLimits& limits) {
  if (!headers_within(bytes, limits)) return std::nullopt;
  // Everything the library throws, for a damaged file or a missing allocation, ends here.
  const OpenExr* exr = open_exr();
  if (!exr) return std::nullopt;
  try {
    const std::string copy(bytes);
    StreamHolder stream(*exr, copy);
    FileHolder file(*exr, stream.stream());
    const Imath::Box2i window = exr->data_window(file.get());
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    if (width < 1 || height < 1 ||
        !limits.allows(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                       sizeof(Imf::Rgba) + 4))
      return std::nullopt;
    // The library's pixels and the preview's are held at once.
    std::vector<Imf::Rgba> pixels(static_cast<size_t>(width * height));
    // The library addresses pixels by their coordinates in the data window; the origin may
    // lie far from zero, so the base is computed as an address, never as an array pointer.
    const auto origin =
        reinterpret_cast<uintptr_t>(pixels.data()) -
        static_cast<uintptr_t>((int64_t{window.min.x} + int64_t{window.min.y} * width) *
                               static_cast<int64_t>(sizeof(Imf::Rgba)));
    exr->set_frame_buffer(file.get(), reinterpret_cast<Imf::Rgba*>(origin), 1,
                          static_cast<size_t>(width));
    exr->read_pixels(file.get(), window.min.y, window.max.y);
    const bool alpha = (exr->channels(file.get()) & Imf::WRITE_A) != 0;
    Raster out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.channels = alpha ? 4 : 3;
    out.samples.resize(pixels.size() * out.channels);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const Imf::Rgba& p = pixels[i];
      float a = alpha ? static_cast<float>(p.a) : 1.0f;
      a = a > 0 ? std::min(a, 1.0f) : 0.0f;
      // Stored premultiplied; our 8-bit form is straight.
      const float unmultiply = a > 0 ? 1.0f / a : 0.0f;
      uint8_t* d = &out.samples[i * out.channels];
      d[0] = tone_mapped_srgb(static_cast<float>(p.r) * unmultiply);
      d[1] = tone_mapped_srgb(static_cast<float>(p.g) * unmultiply);
      d[2] = tone_mapped_srgb(static_cast<float>(p.b) * unmultiply);
      if (alpha) d[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vantor::game::image_http
