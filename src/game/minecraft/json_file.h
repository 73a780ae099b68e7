#pragma once

// Reads one record from a JSON file as a stream, with the two contexts every document of the
// game files uses: "Cannot read {}" when the file cannot be opened or read, "Invalid JSON in {}"
// when its text does not read as the record.

#include <filesystem>

#include "core/error_chain.h"
#include "platform/file_reader.h"
#include "records/json.h"

namespace vantor::game::minecraft {

class FileByteSource final : public records::ByteSource {
 public:
  explicit FileByteSource(platform::FileReader& file) : file_(file) {}
  Result<size_t> read(std::span<char> buffer) override { return file_.read(buffer); }

 private:
  platform::FileReader& file_;
};

template <class T>
Result<T> read_json_file(const std::filesystem::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return fail(std::move(file.error()).context(format_context("Cannot read {}", path)));
  FileByteSource source(*file);
  auto value = records::read_json_stream<T>(source);
  if (!value) {
    std::string context = value.error().kind() == ErrorKind::Json
                              ? format_context("Invalid JSON in {}", path)
                              : format_context("Cannot read {}", path);
    return fail(std::move(value.error()).context(std::move(context)));
  }
  return value;
}

}  // namespace vantor::game::minecraft
