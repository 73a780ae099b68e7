#include "ui/model/version_order.h"

#include <cstdint>
#include <optional>

namespace vantor::ui {

namespace {

std::optional<uint32_t> numeric_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The next part of `text` from `pos`, which moves past the part and its separator; none once
// the text is used up. An empty text has one empty part.
std::optional<std::string_view> next_part(std::string_view text, size_t& pos, bool& done) {
  if (done) return std::nullopt;
  const size_t end = text.find_first_of(".-", pos);
  if (end == std::string_view::npos) {
    done = true;
    return text.substr(pos);
  }
  std::string_view part = text.substr(pos, end - pos);
  pos = end + 1;
  return part;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  bool da = false, db = false;
  while (true) {
    auto x = next_part(a, pa, da);
    auto y = next_part(b, pb, db);
    if (!x || !y) return x.has_value() <=> y.has_value();
    auto nx = numeric_part(*x);
    auto ny = numeric_part(*y);
    std::strong_ordering order =
        (nx && ny) ? (*nx <=> *ny) : (x->compare(*y) <=> 0);
    if (order != 0) return order;
  }
}

}  // namespace vantor::ui
