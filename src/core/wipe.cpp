#include "core/wipe.h"

#include <openssl/crypto.h>

namespace vantor {

void wipe_string(std::string& text) noexcept {
  // OPENSSL_cleanse, not memset: the compiler may drop a store to memory that is not read again.
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace vantor
