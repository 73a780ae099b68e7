#pragma once

// The only way a pack archive or an instance archive reaches the ZIP library: the footer and
// the whole central directory are read and checked here first, and the library then builds
// its entry index from those validated bytes alone, within a read budget.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::modpack {

inline constexpr uint64_t kZipSmallestArchive = 22;
inline constexpr uint64_t kModpackZipLargest = 2147483648ull;     // 2 GiB
inline constexpr uint64_t kArchiveZipLargest = 17179869184ull;    // 16 GiB
inline constexpr uint64_t kZipFooterWindow = 65557;               // 65,535 comment bytes + EOCD
inline constexpr uint64_t kZipMaxEntries = 20000;
inline constexpr uint64_t kZipMaxCentralDirectory = 33554432;     // 32 MiB
inline constexpr uint64_t kZipCentralHeaderBytes = 46;
inline constexpr uint64_t kZipMaxNameBytes = 1024;
inline constexpr uint64_t kZip64MaxEntrySize = 2147483648ull;
inline constexpr uint64_t kZip64MaxCompressedSize = 17179869184ull;
inline constexpr uint64_t kZipMetadataReadBudget = 100663296;    // 96 MiB

inline constexpr std::string_view kPackImportCancelled = "Pack import cancelled";

// Where one entry's bytes lie, as its central directory header states them.
struct ZipEntryLayout {
  uint64_t local_offset = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  std::string name;
};

struct BoundedZipDirectory {
  // From the first byte of the central directory to the end of the file.
  std::string tail;
  uint64_t central_directory_offset = 0;
  uint64_t file_length = 0;
  // In central directory order, which is the library's index order.
  std::vector<ZipEntryLayout> entries;
};

// True when the compressed size, size or local header offset field holds 0xFFFFFFFF.
bool has_zip64_marker(std::span<const uint8_t, 46> header);
// The 32-bit field at `field_offset`, or, when it holds 0xFFFFFFFF, the next 8-byte value of
// the ZIP64 data at `cursor` (advanced by 8); none when the data is too short.
std::optional<uint64_t> zip64_entry_value(std::span<const uint8_t, 46> header, size_t field_offset,
                                          std::span<const uint8_t> zip64_data, size_t& cursor);

Result<BoundedZipDirectory> read_bounded_zip_directory(int fd, const SharedCancelFlag& cancel,
                                                       bool allow_zip64);

struct ZipEntryInfo {
  std::string name;
  uint32_t external_attributes = 0;
  uint8_t host_system = 0;  // upper byte of "version made by"
  uint64_t compressed_size = 0;
  uint64_t size = 0;
};

namespace detail {
struct BoundedZipState;
}

// The bytes of one entry as the library inflates them.
class BoundedZipEntry {
 public:
  BoundedZipEntry(BoundedZipEntry&&) noexcept;
  BoundedZipEntry& operator=(BoundedZipEntry&&) noexcept;
  ~BoundedZipEntry();
  // 0 at the end of the entry.
  Result<size_t> read(std::span<char> out);

 private:
  friend class BoundedZip;
  struct Impl;
  explicit BoundedZipEntry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An archive whose entry table came from a directory that passed every check of the guard.
class BoundedZip {
 public:
  BoundedZip(BoundedZip&&) noexcept;
  BoundedZip& operator=(BoundedZip&&) noexcept;
  ~BoundedZip();

  uint64_t entry_count() const;
  Result<ZipEntryInfo> entry(uint64_t index) const;
  // Checks the entry's local header (signature, name, bounds) before the library reads it.
  Result<BoundedZipEntry> open_entry(uint64_t index) const;

 private:
  friend Result<BoundedZip> open_bounded_zip_fd(int, const SharedCancelFlag&, bool);
  explicit BoundedZip(std::shared_ptr<detail::BoundedZipState> state);
  std::shared_ptr<detail::BoundedZipState> state_;
};

// Modpack mode (`allow_zip64` false): ZIP32 only, at most 2 GiB. Archive mode: single-disk
// ZIP64, at most 16 GiB. Every read after the flag is set fails with "Pack import cancelled".
Result<BoundedZip> open_bounded_zip(const std::filesystem::path& path,
                                    const SharedCancelFlag& cancel, bool allow_zip64);
// The same over an open file (duplicated; the caller keeps its descriptor), so a file that
// was hashed is the file that is read.
Result<BoundedZip> open_bounded_zip_fd(int fd, const SharedCancelFlag& cancel, bool allow_zip64);

}  // namespace vantor::game::modpack
