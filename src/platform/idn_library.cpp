// libidn2's functions as the URL parser calls them, forwarded to the library opened on first
// use. Only a host name with letters outside ASCII (or already in its xn-- form) needs it, and
// linking it maps it and libunistring at every start. The program is not linked with libidn2:
// these definitions are the only ones it sees, checked against its own header.
#include <idn2.h>

#include "platform/lazy_library.h"

namespace {

vantor::platform::LazyLibrary& idn_library() {
  static vantor::platform::LazyLibrary library("libidn2.so.0");
  return library;
}

}  // namespace

extern "C" {

// Without the library the name cannot be converted, which the parser refuses as it refuses a
// name the library rejects.
VANTOR_LAZY_FORWARD(idn_library(), int, idn2_to_ascii_8z, IDN2_MALLOC,
                    (const char* input, char** output, int flags), (input, output, flags))
VANTOR_LAZY_FORWARD_VOID(idn_library(), idn2_free, (void* pointer), (pointer))

}  // extern "C"
