#pragma once

// Reads one record from a JSON file as a stream, with the two contexts every document of the
// game files uses: "Cannot read {}" when the file cannot be opened or read, "Invalid JSON in {}"
// when its text does not read as the record.

#include <filesystem>

#include "core/error_chain.h"
#include "platform/file_reader.h"
#include "platform/files.h"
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

inline constexpr std::string_view kReceiptTempPrefix = ".tmp";

// Writes an installation receipt: pretty JSON with one trailing line feed, through a ".tmp"
// file flushed to disk beside it. Only the move into place names the receipt ("Cannot save
// {}"); the steps before it fail with what the file system reported. An earlier receipt
// stays whichever step failed.
template <class T>
Status write_receipt_file(const std::filesystem::path& path, const T& receipt) {
  if (!path.has_parent_path()) return fail("Missing JSON parent directory");
  const std::filesystem::path parent = path.parent_path();
  VANTOR_TRY_VOID(platform::create_dirs(parent));
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(parent, kReceiptTempPrefix));
  std::string text = records::write_json_pretty(receipt);
  text += '\n';
  VANTOR_TRY_VOID(temp.write_all(text));
  VANTOR_TRY_VOID(temp.sync());
  return add_formatted_error_context(platform::placed(temp.persist(path)), "Cannot save {}", path);
}

}  // namespace vantor::game::minecraft
