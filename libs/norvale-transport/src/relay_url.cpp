/*
 * Decides whether a text is an acceptable relay URL and gives back its normalized form. The text
 * is parsed first, then the parsed parts and the raw text are checked together, and one fixed
 * message covers each refusal after parsing. White space is looked for by code point, with a small
 * UTF-8 decoder that steps over invalid bytes.
 */
#include "norvale_transport/relay_url.h"

#include <cstdint>

#include "game/download/url.h"

namespace vantor::norvale_transport {

namespace {

// The code point starting at `i`, or none for a byte that starts no valid sequence; `i`
// moves past what was read.
std::optional<uint32_t> next_code_point(std::string_view text, size_t& i) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  // The mask keeps the lead byte's payload bits. For C2 A0 the length is 2, the lead gives 0x02,
  // and the loop makes (0x02 << 6) | 0x20 = 0xA0, a no-break space.
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Moves one byte only, so the byte that broke the sequence is read again as a possible lead.
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

// Unicode's White_Space property.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool has_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto cp = next_code_point(text, i);
    if (cp && is_white_space(*cp)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> check_relay_url(std::string_view text) {
  VANTOR_TRY(game::download::Url url, game::download::parse_url(text));
  const bool acceptable = text.size() <= kMaxRelayUrlBytes && url.scheme() == "wss" &&
                          url.has_host() && !url.host().empty() && url.username().empty() &&
                          url.password().empty() && !url.query() && !url.fragment() &&
                          !has_white_space(text);
  if (!acceptable) return fail(std::string(kRelayUrlRefused));
  return url.href();
}

}  // namespace vantor::norvale_transport
