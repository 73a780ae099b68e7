#include "game/accounts/tokens.h"

#include <charconv>

#include "records/json_text.h"

namespace vantor::game::accounts {

// Punctuation and key names of the compact form, and the digits of a 64-bit integer.
constexpr size_t kTokensFrameBytes = 96;
// One escaped byte takes at most six ("\u00xx").
constexpr size_t kEscapedBytesPerByte = 6;

Result<Tokens> deserialize_tokens(std::string_view text) {
  records::JsonReader r(text);
  r.enter_secret();
  Tokens out;
  if (records::JsonCodec<Tokens>::read(r, out) && r.finish()) return out;
  return std::unexpected(r.take_error());
}

records::SecretString serialize_tokens(const Tokens& tokens) {
  size_t text_bytes = tokens.access.size() + tokens.client.size() +
                      (tokens.oauth ? tokens.oauth->refresh.size() : 0);
  std::string out;
  out.reserve(kTokensFrameBytes + kEscapedBytesPerByte * text_bytes);
  out += "{\"access\":";
  records::append_json_string(out, tokens.access.reveal());
  out += ",\"client\":";
  records::append_json_string(out, tokens.client.reveal());
  // A session without refresh credentials has no "oauth" key at all, never a null.
  if (tokens.oauth) {
    out += ",\"oauth\":{\"refresh\":";
    records::append_json_string(out, tokens.oauth->refresh.reveal());
    out += ",\"expires_at\":";
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, tokens.oauth->expires_at).ptr;
    out.append(digits, end);
    out += '}';
  }
  out += '}';
  return records::SecretString(std::move(out));
}

}  // namespace vantor::game::accounts
