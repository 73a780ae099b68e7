// Which releases this launcher supports, apart from the version list: the offline checks ask
// it too and link without the network code.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "game/minecraft/version_manifest.h"

namespace vantor::game::minecraft {

namespace {

constexpr uint32_t kFirstSupportedMinor = 20;

// Parses one dotted piece as a whole number. One leading '+' is dropped, and from_chars must then
// use up the whole piece, so "20", "+20" and "020" all give 20. An empty piece, "+", "20-pre1" or
// a number above 4294967295 gives no value.
std::optional<uint32_t> release_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_supported_release(std::string_view id) {
  std::vector<uint32_t> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = id.find('.', start);
    auto piece = release_piece(
        id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // An empty piece also ends here, so "1..20" and "1.20." are refused.
    if (!piece) return false;
    pieces.push_back(*piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2) return false;
  if (pieces[0] == 0) return false;
  // Only the second number is compared under major 1: "1.20.1" passes and "1.19.4" fails. From
  // major 2 on, any second number passes.
  if (pieces[0] == 1) return pieces[1] >= kFirstSupportedMinor;
  return true;
}

}  // namespace vantor::game::minecraft
