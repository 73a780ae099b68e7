#pragma once

// A ZIP writer that streams entries to a file in the order they are given. Each local header
// is written first and patched once the entry's data is complete, so no data descriptor is
// needed and nothing is buffered beyond one deflate window. Headers carry no extra field and
// no comment; ZIP64 records appear only where an offset, a count or a size needs them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"

namespace vantor::game {

enum class ZipMethod : uint8_t { Stored, Deflated };

// The fixed stamp of every entry: 1980-01-01 00:00, so archives of equal input are equal.
inline constexpr uint16_t kZipWriterDosDate = 0x0021;
inline constexpr uint16_t kZipWriterDosTime = 0;
inline constexpr uint32_t kZipWriterFileMode = 0100644;
inline constexpr uint32_t kZipWriterDirectoryMode = 040755;
// Sizes the 32-bit fields of a local header can hold; larger entries are refused.
inline constexpr uint64_t kZipWriterMaxEntryBytes = 0xFFFFFFFEull;

class ZipWriter {
 public:
  // Writes from the descriptor's current offset on; the descriptor stays the caller's.
  static Result<ZipWriter> start(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // A name ending in "/" is a directory entry and takes no data. `level` is zlib's 0-9.
  Status begin_entry(std::string_view name, ZipMethod method, int level = 6);
  Status write(std::span<const char> bytes);
  Status write(std::string_view bytes) { return write(std::span<const char>(bytes.data(), bytes.size())); }
  Status end_entry();
  // Writes the central directory and the end records; the writer takes nothing afterwards.
  Status finish();

  // The offset just past the last byte written.
  uint64_t position() const;

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::game
