#pragma once

// Options shared by the companion subcommands: the instance they work on and a content kind.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "probe.h"

namespace vantor::probe {

// One field of an output line: names and texts come from the files themselves, and a tab or
// line feed in one must not make a field or line of its own.
inline std::string one_line_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

inline Result<uint64_t> instance_id_option(Args& args) {
  auto text = args.option("--instance");
  if (!text) return fail("--instance ID is required");
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return fail("Invalid instance ID");
  return value;
}

inline Result<game::ContentKind> parse_kind(const std::optional<std::string>& text) {
  if (!text) return fail("--kind mod|resourcepack|shader is required");
  if (auto kind = game::parse_content_kind(*text)) return *kind;
  return fail(fmt::format("unknown kind {}", *text));
}

}  // namespace vantor::probe
