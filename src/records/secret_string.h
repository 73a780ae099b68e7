#pragma once

#include <string>
#include <string_view>

#include "records/json.h"

namespace vantor::records {

// Text that must never outlive its use in the clear: every buffer it owned is overwritten
// with zeros when it is released or replaced. It has no stream or format support, so it
// cannot slip into a message or a log by accident; reveal() is the one way to the text.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() { wipe(); }

  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }

  // Zeros every byte the string owns, then empties it.
  void wipe() noexcept;
  // Grows into a new buffer when needed, wiping the old one: no copy of the text is left
  // behind in released memory.
  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.text_ == b.text_;
  }

 private:
  std::string text_;
};

// Read and written as a plain JSON string. Reading errors inside a secret field never quote
// the text; mark such fields .secret().
template <>
struct JsonCodec<SecretString> {
  static bool read(JsonReader& r, SecretString& out) {
    std::string text;
    if (!r.read_string(text)) return false;
    out = SecretString(std::move(text));
    return true;
  }
  static void write(JsonWriter& w, const SecretString& value) { w.string(value.reveal()); }
};

}  // namespace vantor::records
