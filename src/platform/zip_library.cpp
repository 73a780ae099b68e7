// libzip's functions as the program calls them, forwarded to the library opened on first use.
// Only reading an archive needs it (a pack, a mod's metadata, natives, an installer), and
// linking it maps it, libbz2 and libcrypto at every start. The program is not linked with
// libzip: these definitions are the only ones it sees, checked against its own header. A
// function the program starts to call is added here.
//
// Without the library an archive cannot be opened: every open fails with ZIP_ER_INTERNAL, and
// the error functions, which need no open archive, still answer.
#include <zip.h>

#include <cstdarg>

#include "platform/lazy_library.h"

namespace {

vantor::platform::LazyLibrary& zip_library() {
  static vantor::platform::LazyLibrary library("libzip.so.4");
  return library;
}

constexpr const char* kZipMissing = "the archive library libzip.so.4 could not be loaded";

#define VANTOR_ZIP_FORWARD(...) VANTOR_LAZY_FORWARD(zip_library(), __VA_ARGS__)
#define VANTOR_ZIP_FORWARD_VOID(...) VANTOR_LAZY_FORWARD_VOID(zip_library(), __VA_ARGS__)

}  // namespace

extern "C" {

// Opening: the error code goes where the library would have put it.
zip_t* zip_open(const char* path, int flags, int* error) {
  static auto* const real = zip_library().function<decltype(zip_open)>("zip_open");
  if (!real) {
    if (error) *error = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return real(path, flags, error);
}
zip_t* zip_fdopen(int fd, int flags, int* error) {
  static auto* const real = zip_library().function<decltype(zip_fdopen)>("zip_fdopen");
  if (!real) {
    if (error) *error = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return real(fd, flags, error);
}
VANTOR_ZIP_FORWARD(zip_t*, zip_open_from_source, nullptr,
                   (zip_source_t * source, int flags, zip_error_t* error), (source, flags, error))
VANTOR_ZIP_FORWARD(zip_source_t*, zip_source_function_create, nullptr,
                   (zip_source_callback callback, void* user, zip_error_t* error),
                   (callback, user, error))
VANTOR_ZIP_FORWARD_VOID(zip_source_free, (zip_source_t * source), (source))
VANTOR_ZIP_FORWARD_VOID(zip_discard, (zip_t * archive), (archive))

// Entries of an open archive (there is none without the library).
VANTOR_ZIP_FORWARD(zip_int64_t, zip_get_num_entries, -1, (zip_t * archive, zip_flags_t flags),
                   (archive, flags))
VANTOR_ZIP_FORWARD(const char*, zip_get_name, nullptr,
                   (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                   (archive, index, flags))
VANTOR_ZIP_FORWARD(zip_int64_t, zip_name_locate, -1,
                   (zip_t * archive, const char* name, zip_flags_t flags), (archive, name, flags))
VANTOR_ZIP_FORWARD(int, zip_stat, -1,
                   (zip_t * archive, const char* name, zip_flags_t flags, zip_stat_t* stat),
                   (archive, name, flags, stat))
VANTOR_ZIP_FORWARD(int, zip_stat_index, -1,
                   (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                   (archive, index, flags, stat))
VANTOR_ZIP_FORWARD_VOID(zip_stat_init, (zip_stat_t * stat), (stat))
VANTOR_ZIP_FORWARD(int, zip_file_get_external_attributes, -1,
                   (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                    zip_uint32_t* attributes),
                   (archive, index, flags, system, attributes))
VANTOR_ZIP_FORWARD(zip_file_t*, zip_fopen_index, nullptr,
                   (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                   (archive, index, flags))
VANTOR_ZIP_FORWARD(zip_int64_t, zip_fread, -1, (zip_file_t * file, void* buffer, zip_uint64_t size),
                   (file, buffer, size))
VANTOR_ZIP_FORWARD(int, zip_fclose, ZIP_ER_INTERNAL, (zip_file_t * file), (file))

// Errors.
VANTOR_ZIP_FORWARD(zip_error_t*, zip_get_error, nullptr, (zip_t * archive), (archive))
VANTOR_ZIP_FORWARD(zip_error_t*, zip_file_get_error, nullptr, (zip_file_t * file), (file))
VANTOR_ZIP_FORWARD(const char*, zip_strerror, kZipMissing, (zip_t * archive), (archive))
VANTOR_ZIP_FORWARD(const char*, zip_file_strerror, kZipMissing, (zip_file_t * file), (file))
VANTOR_ZIP_FORWARD(const char*, zip_error_strerror, kZipMissing, (zip_error_t * error), (error))
VANTOR_ZIP_FORWARD(zip_int64_t, zip_error_to_data, -1,
                   (const zip_error_t* error, void* data, zip_uint64_t size), (error, data, size))

// A zip_error_t is the caller's own structure; without the library it is still given a
// definite state, so that what reads it later reads an internal error.
void zip_error_init(zip_error_t* error) {
  static auto* const real = zip_library().function<decltype(zip_error_init)>("zip_error_init");
  if (real) return real(error);
  error->zip_err = ZIP_ER_INTERNAL;
  error->sys_err = 0;
  error->str = nullptr;
}
void zip_error_init_with_code(zip_error_t* error, int code) {
  static auto* const real =
      zip_library().function<decltype(zip_error_init_with_code)>("zip_error_init_with_code");
  if (real) return real(error, code);
  zip_error_init(error);
}
void zip_error_set(zip_error_t* error, int zip_code, int system_code) {
  static auto* const real = zip_library().function<decltype(zip_error_set)>("zip_error_set");
  if (real) return real(error, zip_code, system_code);
  if (!error) return;
  error->zip_err = zip_code;
  error->sys_err = system_code;
}
VANTOR_ZIP_FORWARD_VOID(zip_error_fini, (zip_error_t * error), (error))

// A bitmap of the commands listed, up to the first negative one; computed here as the library
// computes it, since it depends on nothing else.
zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(first);
  va_list commands;
  va_start(commands, first);
  for (;;) {
    const int command = va_arg(commands, int);
    if (command < 0) break;
    bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
  }
  va_end(commands);
  return bitmap;
}

}  // extern "C"
