// The image decoders' functions as the previews call them, forwarded to libraries opened on
// first use. Linking libtiff, libwebp, libjpeg and libgif maps them and the libraries behind
// libtiff (Lerc, JBIG, libdeflate) at every start, and most runs never preview a picture in
// those formats. They stay the system's shared libraries, so a security update of a decoder
// reaches the launcher without a new build. The program is not linked with them: these
// definitions are the only ones it sees, checked against the libraries' own headers. A
// function the previews start to call is added here.
//
// Without a library every function fails the way the decoders already handle: no decoder
// state, a failed read, an unsupported bitstream.
#include <cstdio>  // before jpeglib.h, which uses FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdarg>

#include "platform/lazy_library.h"

namespace {

using vantor::platform::LazyLibrary;

LazyLibrary& jpeg_library() {
  static LazyLibrary library("libjpeg.so.62");
  return library;
}
LazyLibrary& gif_library() {
  static LazyLibrary library("libgif.so.7");
  return library;
}
LazyLibrary& webp_library() {
  static LazyLibrary library("libwebp.so.7");
  return library;
}
LazyLibrary& tiff_library() {
  static LazyLibrary library("libtiff.so.6");
  return library;
}

}  // namespace

extern "C" {

// ---- libjpeg: without the library there is no error manager, which the decoder checks
// before it creates any state.
VANTOR_LAZY_FORWARD(jpeg_library(), struct jpeg_error_mgr*, jpeg_std_error, nullptr,
                    (struct jpeg_error_mgr * err), (err))
VANTOR_LAZY_FORWARD_VOID(jpeg_library(), jpeg_CreateDecompress,
                         (j_decompress_ptr info, int version, size_t size),
                         (info, version, size))
VANTOR_LAZY_FORWARD_VOID(jpeg_library(), jpeg_destroy_decompress, (j_decompress_ptr info),
                         (info))
VANTOR_LAZY_FORWARD_VOID(jpeg_library(), jpeg_mem_src,
                         (j_decompress_ptr info, const unsigned char* buffer, unsigned long size),
                         (info, buffer, size))
VANTOR_LAZY_FORWARD(jpeg_library(), int, jpeg_read_header, JPEG_SUSPENDED,
                    (j_decompress_ptr info, boolean require_image), (info, require_image))
VANTOR_LAZY_FORWARD(jpeg_library(), boolean, jpeg_start_decompress, FALSE,
                    (j_decompress_ptr info), (info))
VANTOR_LAZY_FORWARD(jpeg_library(), JDIMENSION, jpeg_read_scanlines, 0,
                    (j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION count),
                    (info, rows, count))
VANTOR_LAZY_FORWARD(jpeg_library(), boolean, jpeg_finish_decompress, FALSE,
                    (j_decompress_ptr info), (info))

// ---- giflib
VANTOR_LAZY_FORWARD(gif_library(), GifFileType*, DGifOpen, nullptr,
                    (void* user, InputFunc read, int* error), (user, read, error))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifCloseFile, GIF_ERROR,
                    (GifFileType * gif, int* error), (gif, error))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifGetRecordType, GIF_ERROR,
                    (GifFileType * gif, GifRecordType* type), (gif, type))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifGetImageDesc, GIF_ERROR, (GifFileType * gif), (gif))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifGetLine, GIF_ERROR,
                    (GifFileType * gif, GifPixelType* line, int length), (gif, line, length))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifGetExtension, GIF_ERROR,
                    (GifFileType * gif, int* code, GifByteType** extension),
                    (gif, code, extension))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifGetExtensionNext, GIF_ERROR,
                    (GifFileType * gif, GifByteType** extension), (gif, extension))
VANTOR_LAZY_FORWARD(gif_library(), int, DGifExtensionToGCB, GIF_ERROR,
                    (const size_t length, const GifByteType* extension,
                     GraphicsControlBlock* block),
                    (length, extension, block))

// ---- libwebp (WebPGetFeatures is an inline function of the header that calls this one)
VANTOR_LAZY_FORWARD(webp_library(), VP8StatusCode, WebPGetFeaturesInternal,
                    VP8_STATUS_UNSUPPORTED_FEATURE,
                    (const uint8_t* data, size_t size, WebPBitstreamFeatures* features,
                     int version),
                    (data, size, features, version))
VANTOR_LAZY_FORWARD(webp_library(), uint8_t*, WebPDecodeRGBAInto, nullptr,
                    (const uint8_t* data, size_t size, uint8_t* out, size_t out_size, int stride),
                    (data, size, out, out_size, stride))
VANTOR_LAZY_FORWARD(webp_library(), uint8_t*, WebPDecodeRGBInto, nullptr,
                    (const uint8_t* data, size_t size, uint8_t* out, size_t out_size, int stride),
                    (data, size, out, out_size, stride))

// ---- libtiff: without the library no options can be made, which the decoder checks first.
VANTOR_LAZY_FORWARD(tiff_library(), TIFFOpenOptions*, TIFFOpenOptionsAlloc, nullptr, (), ())
VANTOR_LAZY_FORWARD_VOID(tiff_library(), TIFFOpenOptionsFree, (TIFFOpenOptions * options),
                         (options))
VANTOR_LAZY_FORWARD_VOID(tiff_library(), TIFFOpenOptionsSetMaxSingleMemAlloc,
                         (TIFFOpenOptions * options, tmsize_t most), (options, most))
VANTOR_LAZY_FORWARD_VOID(tiff_library(), TIFFOpenOptionsSetErrorHandlerExtR,
                         (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data),
                         (options, handler, data))
VANTOR_LAZY_FORWARD_VOID(tiff_library(), TIFFOpenOptionsSetWarningHandlerExtR,
                         (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data),
                         (options, handler, data))
VANTOR_LAZY_FORWARD(tiff_library(), TIFF*, TIFFClientOpenExt, nullptr,
                    (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                     TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close,
                     TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,
                     TIFFOpenOptions* options),
                    (name, mode, handle, read, write, seek, close, size, map, unmap, options))
VANTOR_LAZY_FORWARD_VOID(tiff_library(), TIFFClose, (TIFF * tiff), (tiff))
VANTOR_LAZY_FORWARD(tiff_library(), int, TIFFRGBAImageOK, 0, (TIFF * tiff, char message[1024]),
                    (tiff, message))
VANTOR_LAZY_FORWARD(tiff_library(), int, TIFFReadRGBAImageOriented, 0,
                    (TIFF * tiff, uint32_t width, uint32_t height, uint32_t* raster,
                     int orientation, int stop_on_error),
                    (tiff, width, height, raster, orientation, stop_on_error))
VANTOR_LAZY_FORWARD(tiff_library(), int, TIFFVGetField, 0, (TIFF * tiff, uint32_t tag, va_list values),
                    (tiff, tag, values))
VANTOR_LAZY_FORWARD(tiff_library(), int, TIFFVGetFieldDefaulted, 0,
                    (TIFF * tiff, uint32_t tag, va_list values), (tiff, tag, values))

// The library's own argument-list forms take the values on.
int TIFFGetField(TIFF* tiff, uint32_t tag, ...) {
  va_list values;
  va_start(values, tag);
  const int result = TIFFVGetField(tiff, tag, values);
  va_end(values);
  return result;
}
int TIFFGetFieldDefaulted(TIFF* tiff, uint32_t tag, ...) {
  va_list values;
  va_start(values, tag);
  const int result = TIFFVGetFieldDefaulted(tiff, tag, values);
  va_end(values);
  return result;
}

}  // extern "C"
