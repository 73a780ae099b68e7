#pragma once

// Option readings that the content subcommands share: the data directory, the instance and
// the content kind.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "probe.h"

namespace vantor::probe {

// One field of a tab-separated line: tabs and line breaks would split it.
inline std::string field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

inline Result<game::ContentKind> parse_kind(const std::optional<std::string>& text) {
  if (!text) return fail("--kind is required (mod, resourcepack or shader)");
  if (auto kind = game::parse_content_kind(*text)) return *kind;
  return fail(fmt::format("Unknown content kind: {}", *text));
}

inline Result<uint64_t> parse_u64(std::string_view text, std::string_view what) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", what, text));
  return value;
}

inline Result<std::filesystem::path> data_dir_of(Args& args) {
  auto dir = args.option("--data-dir");
  if (!dir) return fail("--data-dir is required");
  return std::filesystem::path(*dir);
}

inline Result<uint64_t> instance_of(Args& args) {
  auto id = args.option("--instance");
  if (!id) return fail("--instance is required");
  return parse_u64(*id, "--instance");
}

}  // namespace vantor::probe
