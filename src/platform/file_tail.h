#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error_chain.h"

namespace vantor::platform {

// The last `window` bytes of a file (all of it when shorter), read while another process may
// still be writing it: the length is taken once, and at most `window` bytes are read from
// there, so a file that grows meanwhile never makes the read unbounded.
Result<std::string> read_file_tail(const std::filesystem::path& path, uint64_t window);

}  // namespace vantor::platform
