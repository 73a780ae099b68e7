/*
 * Builds JSON text in one growing string and places commas, line breaks and indentation itself. A
 * stack with one byte per open container records whether a member was written, and a flag set by
 * each key tells the next value that its separator is already out. Calls must nest properly: key
 * and the end calls read the top of the stack, so a container has to be open.
 */
#include "records/json_writer.h"

#include <charconv>
#include <cmath>

#include "records/json_text.h"

namespace vantor::records {

namespace {
constexpr uint8_t kArray = 1;
constexpr uint8_t kHasMembers = 2;
}  // namespace

JsonWriter::JsonWriter(Layout layout) : pretty_(layout == Layout::Pretty) {
  out_.reserve(kJsonWriterInitialCapacity);
}

void JsonWriter::newline_indent() {
  out_ += '\n';
  out_.append(open_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  // In {"a":1,"b":2} the comma was written with the key "b", so the 2 must not add another.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  uint8_t& top = open_.back();
  if (top & kHasMembers) out_ += ',';
  top |= kHasMembers;
  if (pretty_) newline_indent();
}

void JsonWriter::begin_object() {
  // Runs before the push, so that the comma and indent belong to the parent.
  before_value();
  out_ += '{';
  open_.push_back(0);
}

void JsonWriter::key(std::string_view name) {
  uint8_t& top = open_.back();
  if (top & kHasMembers) out_ += ',';
  top |= kHasMembers;
  if (pretty_) newline_indent();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::end_object() {
  // Read before the pop; the line break comes after it, so the brace lines up with the parent's
  // level.
  bool had = open_.back() & kHasMembers;
  open_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(kArray);
}

void JsonWriter::end_array() {
  bool had = open_.back() & kHasMembers;
  open_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(uint64_t value) {
  before_value();
  // The longest value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::signed_integer(int64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::float64(double value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  append_json_f64(out_, value);
}

void JsonWriter::float32(float value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  // Formatted as a float: 0.1f gives 0.1, where widening to double would give 0.10000000149011612.
  append_json_f32(out_, value);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

}  // namespace vantor::records
