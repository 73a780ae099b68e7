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

}  // namespace vantor::test
