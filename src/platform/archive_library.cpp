// libarchive's functions as the program calls them, forwarded to the library opened on first
// use. Only a Java runtime install reads a tar.gz; linking libarchive maps it and its XML,
// compression and ACL libraries at every start. The program is not linked with libarchive:
// these definitions are the only ones it sees, checked against libarchive's own headers. A
// function the program starts to call is added here.
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "platform/lazy_library.h"

namespace {

// What a read reports when the library could not be opened.
constexpr const char* kArchiveMissing = "the archive library libarchive.so.13 could not be loaded";

vantor::platform::LazyLibrary& archive_library() {
  static vantor::platform::LazyLibrary library("libarchive.so.13");
  return library;
}

#define VANTOR_ARCHIVE_FORWARD(...) VANTOR_LAZY_FORWARD(archive_library(), __VA_ARGS__)

}  // namespace

extern "C" {

VANTOR_ARCHIVE_FORWARD(struct archive*, archive_read_new, nullptr, (), ())
VANTOR_ARCHIVE_FORWARD(int, archive_read_free, ARCHIVE_FATAL, (struct archive * a), (a))
VANTOR_ARCHIVE_FORWARD(int, archive_read_support_filter_gzip, ARCHIVE_FATAL, (struct archive * a),
                       (a))
VANTOR_ARCHIVE_FORWARD(int, archive_read_support_format_raw, ARCHIVE_FATAL, (struct archive * a),
                       (a))
VANTOR_ARCHIVE_FORWARD(int, archive_read_support_format_tar, ARCHIVE_FATAL, (struct archive * a),
                       (a))
VANTOR_ARCHIVE_FORWARD(int, archive_read_open, ARCHIVE_FATAL,
                       (struct archive * a, void* data, archive_open_callback* open,
                        archive_read_callback* read, archive_close_callback* close),
                       (a, data, open, read, close))
VANTOR_ARCHIVE_FORWARD(int, archive_read_open_fd, ARCHIVE_FATAL,
                       (struct archive * a, int fd, size_t block_size), (a, fd, block_size))
VANTOR_ARCHIVE_FORWARD(int, archive_read_next_header, ARCHIVE_FATAL,
                       (struct archive * a, struct archive_entry** entry), (a, entry))
VANTOR_ARCHIVE_FORWARD(la_ssize_t, archive_read_data, ARCHIVE_FATAL,
                       (struct archive * a, void* buffer, size_t size), (a, buffer, size))
VANTOR_ARCHIVE_FORWARD(int, archive_errno, 0, (struct archive * a), (a))
VANTOR_ARCHIVE_FORWARD(const char*, archive_error_string, kArchiveMissing, (struct archive * a),
                       (a))

// The library takes no argument list, so the message is formatted here and handed over whole.
void archive_set_error(struct archive* a, int code, const char* format, ...) {
  static auto* const real =
      archive_library().function<decltype(archive_set_error)>("archive_set_error");
  if (!real) return;
  char message[1024];
  va_list values;
  va_start(values, format);
  std::vsnprintf(message, sizeof message, format, values);
  va_end(values);
  real(a, code, "%s", message);
}

VANTOR_ARCHIVE_FORWARD(__LA_MODE_T, archive_entry_filetype, 0, (struct archive_entry * e), (e))
VANTOR_ARCHIVE_FORWARD(__LA_MODE_T, archive_entry_perm, 0, (struct archive_entry * e), (e))
VANTOR_ARCHIVE_FORWARD(la_int64_t, archive_entry_size, 0, (struct archive_entry * e), (e))
VANTOR_ARCHIVE_FORWARD(int, archive_entry_sparse_count, 0, (struct archive_entry * e), (e))
VANTOR_ARCHIVE_FORWARD(const char*, archive_entry_pathname, nullptr, (struct archive_entry * e),
                       (e))
VANTOR_ARCHIVE_FORWARD(const char*, archive_entry_pathname_utf8, nullptr,
                       (struct archive_entry * e), (e))
VANTOR_ARCHIVE_FORWARD(const char*, archive_entry_hardlink, nullptr, (struct archive_entry * e),
                       (e))
VANTOR_ARCHIVE_FORWARD(const char*, archive_entry_symlink, nullptr, (struct archive_entry * e), (e))

}  // extern "C"
