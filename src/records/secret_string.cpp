#include "records/secret_string.h"

#include <algorithm>

#include "core/wipe.h"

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

void SecretString::append(std::string_view text) {
  const size_t needed = text_.size() + text.size();
  if (needed > text_.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(needed, 2 * text_.capacity()));
    bigger.append(text_);
    wipe();
    text_ = std::move(bigger);
  }
  text_.append(text);
}

void SecretString::wipe() noexcept {
  // The whole capacity, not only the size: a shorter text may have replaced a longer one,
  // and a moved-from string keeps its old bytes in the inline buffer.
  wipe_string(text_);
}

}  // namespace vantor::records
