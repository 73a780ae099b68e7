#pragma once

// records/: the strict JSON reader and writer, the atomic writer and records no single module owns.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::records {

// A stream of bytes that a document is parsed from while it arrives (a download, a
// pipe, a file read in pieces).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to buffer.size() bytes and returns how many; 0 means the end of the stream.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// Bytes held in memory, handed out in pieces of at most `chunk` bytes.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes, size_t chunk = SIZE_MAX)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  Result<size_t> read(std::span<char> buffer) override;

 private:
  std::string_view bytes_;
  size_t chunk_;
};

// Passes bytes through until more than `cap` have arrived; the byte past the cap fails
// the read with `too_large_message`, so an endless input costs at most the cap.
class CappedByteSource final : public ByteSource {
 public:
  CappedByteSource(ByteSource& inner, uint64_t cap, std::string too_large_message)
      : inner_(inner), cap_(cap), message_(std::move(too_large_message)) {}
  Result<size_t> read(std::span<char> buffer) override;

 private:
  ByteSource& inner_;
  uint64_t cap_;
  uint64_t seen_ = 0;
  std::string message_;
};

}  // namespace vantor::records
