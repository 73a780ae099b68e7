#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

// One entry of a ZIP archive written by hand, so tests can make archives that no well-behaved
// tool would: names that climb out, links, sizes that lie.
struct ZipEntry {
  ZipEntry(std::string name_, std::string data_, bool deflate_ = false,
           std::optional<uint32_t> unix_mode_ = std::nullopt,
           std::optional<uint32_t> declared_size_ = std::nullopt)
      : name(std::move(name_)),
        data(std::move(data_)),
        deflate(deflate_),
        unix_mode(unix_mode_),
        declared_size(declared_size_) {}
  std::string name;
  std::string data;
  bool deflate = false;
  // Made on a Unix system with this file mode (0120777 is a symbolic link).
  std::optional<uint32_t> unix_mode;
  // The uncompressed size the headers claim, when it should differ from the data's.
  std::optional<uint32_t> declared_size;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

// Every field of an archive by hand, for archives that break one rule at a time. Fields left
// unset take the values a plain writer would put there.
struct RawZipEntry {
  std::string name{};
  std::string data{};
  bool deflate = false;
  uint16_t flags = 0;
  uint16_t made_by = 20;  // upper byte: host system
  uint32_t external_attributes = 0;
  std::string central_extra{};
  std::string comment{};
  uint16_t disk_start = 0;
  std::optional<uint32_t> compressed_field{};
  std::optional<uint32_t> size_field{};
  std::optional<uint32_t> offset_field{};
  // Local header name when it should differ from the central one.
  std::optional<std::string> local_name{};
};

struct RawZip {
  std::vector<RawZipEntry> entries{};
  std::string prefix{};            // bytes before the first entry
  std::string before_footer{};     // bytes between the central directory and the end records
  std::string comment{};
  std::string trailing{};          // bytes after the comment
  std::optional<uint16_t> comment_length{};
  std::optional<uint16_t> disk{};
  std::optional<uint16_t> cd_disk{};
  std::optional<uint16_t> disk_entries{};
  std::optional<uint16_t> total_entries{};
  std::optional<uint32_t> cd_size{};
  std::optional<uint32_t> cd_offset{};
  // Adds a ZIP64 end record and locator; the EOCD then carries escape values unless set.
  bool zip64 = false;
  std::optional<uint32_t> locator_disk{};
  std::optional<uint32_t> locator_disks{};
  std::optional<uint64_t> locator_offset{};
  std::optional<uint64_t> zip64_record_size{};
  std::optional<uint64_t> zip64_total{};
  std::optional<uint64_t> zip64_disk_entries{};
};

std::string build_zip(const RawZip& zip);
// A ZIP64 extended information block with the given 8-byte values.
std::string zip64_extra(const std::vector<uint64_t>& values);

}  // namespace vantor::test
