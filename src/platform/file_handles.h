#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// Creates a new file for writing (rw-r--r--); an existing file or link is never opened.
Result<UniqueFd> create_new_file(const fs::path& path);
// The size of an open file.
Result<uint64_t> descriptor_size(int fd);
// unlink(2).
Status remove_file(const fs::path& path);
// Opens a file for appending (rw-r--r-- when created), never through a link at its last
// component: every write lands at the end, whoever else appends to it.
Result<UniqueFd> open_append_file(const fs::path& path);

// A file created exclusively as dir/<prefix><6 random characters> and unlinked at once: no
// other process can open it by name, and the system deletes it when its last descriptor
// closes, even if the launcher dies.
class AnonymousFile {
 public:
  static Result<AnonymousFile> create(const fs::path& dir, std::string_view prefix);
  int fd() const { return fd_.get(); }
  Result<uint64_t> size() const { return descriptor_size(fd_.get()); }
  // At most `cap` bytes from the start of the file, whatever the file position.
  Result<std::string> read_from_start(uint64_t cap) const { return read_at(0, cap); }
  // At most `cap` bytes from `offset` on; the file position is neither used nor moved, so a
  // child writing through a shared descriptor keeps its own place.
  Result<std::string> read_at(uint64_t offset, uint64_t cap) const;

 private:
  explicit AnonymousFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vantor::platform
