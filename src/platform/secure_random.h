#pragma once

#include <functional>
#include <span>

namespace vantor::platform {

// Fills `out` from the system's cryptographic random generator (getrandom), falling back to
// reading /dev/urandom. False when neither gave every byte.
bool secure_random_bytes(std::span<unsigned char> out);

namespace detail {
// TEST ONLY: while alive, secure_random_bytes answers with `source` instead of the system.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(std::function<bool(std::span<unsigned char>)> source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;
};
}  // namespace detail

}  // namespace vantor::platform
