#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// A regular file opened for reading, without following a symbolic link at its last component.
class FileReader {
 public:
  // Fails with the system's error; anything but a regular file fails as well without waiting
  // on it (a directory with "Is a directory", a FIFO or device with "Not a regular file").
  static Result<FileReader> open(const std::filesystem::path& path);

  // The file's current size.
  Result<uint64_t> size() const;
  // Up to out.size() bytes; 0 at the end. Repeats a read interrupted by a signal.
  Result<size_t> read(std::span<char> out);

 private:
  explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vantor::platform
