#pragma once

// File operations on stored launcher executables, shared by the installation, the supervisor
// and the update download: hashing, verifying against a payload, publishing a copy.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error_chain.h"
#include "launcher_update/feed_records.h"

namespace vantor::launcher_update {

struct FileDigest {
  std::string sha256;  // lower-case hexadecimal
  uint64_t size = 0;   // bytes hashed
};

// Streams the file; an open failure is "Open {}" over the system's error.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

// A directory or a link is "Launcher executable is not a regular file"; then the size
// ("Launcher executable has the wrong size") and the digest ("Launcher executable checksum
// did not match"), compared exactly.
Status verify_launcher_executable(const std::filesystem::path& path, const Payload& payload);

// rwxr-xr-x: a stored release is started by the supervisor once it has been verified.
Status make_launcher_executable(const std::filesystem::path& path);

// Copies source to destination through a flushed temporary beside it; without `replace` an
// existing destination is kept and the call fails. No temporary is left behind.
Status publish_launcher_executable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination, bool replace);

}  // namespace vantor::launcher_update
