#include "launcher_update/update_signature.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include <fmt/format.h>

namespace vantor::launcher_update {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;

int symbol_value(char c) {
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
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
  // What is left over must be zero bits, or two texts would decode to the same bytes.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}",
                            static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])),
                            symbols - 1));
  return out;
}

bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  if (public_key.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace vantor::launcher_update
