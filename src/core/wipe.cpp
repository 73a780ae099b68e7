#include "core/wipe.h"

#include <cstring>

namespace vantor {

namespace {
// Called through a volatile pointer, as OpenSSL's OPENSSL_cleanse does: the compiler cannot
// know what it calls, so it cannot drop the stores to memory that is not read again. Here
// rather than OpenSSL's own because the start-up wipes the proxy password it reads, and
// libcrypto is opened only when first needed.
void* (*const volatile zero_memory)(void*, int, size_t) = std::memset;
}  // namespace

void wipe_string(std::string& text) noexcept {
  if (text.capacity() > 0) zero_memory(text.data(), 0, text.capacity());
  text.clear();
}

}  // namespace vantor
