#pragma once

// The JSON writer: compact (no whitespace) or pretty (two spaces per level, ": " after
// keys, empty containers as {} and []). Output accumulates in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::records {

// Initial size of the output buffer; it grows as needed.
inline constexpr size_t kJsonWriterInitialCapacity = 128;

class JsonWriter {
 public:
  enum class Layout { Compact, Pretty };
  explicit JsonWriter(Layout layout);

  void begin_object();
  // A member's key; the member's value follows with one value call or container.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void unsigned_integer(uint64_t value);
  void signed_integer(int64_t value);
  // Not finite: null.
  void float64(double value);
  void float32(float value);
  void string(std::string_view text);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  // One entry per open container: bit 0 = array, bit 1 = has members.
  std::vector<uint8_t> open_;
};

}  // namespace vantor::records
