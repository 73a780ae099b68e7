#pragma once

#include <cstdint>
#include <string>

#include "records/file_time.h"

namespace vantor::game::java_probe_cache {

// How a probed file looked: a changed stamp means the probe result is stale.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  records::FileTime modified;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace vantor::game::java_probe_cache
