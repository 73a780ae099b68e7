#include "core/base64.h"

#include <cstdint>

#include <fmt/format.h>

namespace vantor {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length");
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < symbols; ++i) {
    const int value = symbol_value(text[i]);
    if (value < 0) {
      if (text[i] == '=') return fail(fmt::format("Invalid padding at offset {}", i));
      return fail(fmt::format("Invalid symbol {}, offset {}",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i])), i));
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  if (held > 0 && (bits & ((1u << held) - 1)) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}",
                            static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])),
                            symbols - 1));
  return out;
}

}  // namespace vantor
