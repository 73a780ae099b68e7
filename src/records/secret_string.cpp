#include "records/secret_string.h"

#include <openssl/crypto.h>

namespace vantor::records {

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretString::wipe() noexcept {
  // The whole capacity, not only the size: a shorter text may have replaced a longer one,
  // and a moved-from string keeps its old bytes in the inline buffer.
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace vantor::records
