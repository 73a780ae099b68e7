#pragma once

#include <cstdint>

namespace vantor::records {

// A file's modification time since the Unix epoch, written as the two-element array
// [seconds, nanoseconds].
struct FileTime {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

}  // namespace vantor::records
