// The running digests of verified downloads, apart from the download itself: the installation
// checks hash files with them and link without the network code.
// The one-shot SHA functions, not EVP: the first EVP digest of a process builds OpenSSL's
// table of every algorithm name (milliseconds), more than checking an installation's files
// takes in a short-lived process. They reach the same hardware-accelerated code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "game/download/verified_download.h"

namespace vantor::game::download {

size_t digest_hex_length(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return 40;
    case DigestKind::Sha256:
      return 64;
    case DigestKind::Sha512:
      return 128;
  }
  return 40;
}

struct RunningDigest::State {
  std::variant<SHA_CTX, SHA256_CTX, SHA512_CTX> ctx;
};

RunningDigest::RunningDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;
RunningDigest::~RunningDigest() = default;

RunningDigest RunningDigest::start(std::optional<DigestKind> kind) {
  if (!kind) return RunningDigest(nullptr);
  auto state = std::make_unique<State>();
  int started = 0;
  switch (*kind) {
    case DigestKind::Sha1:
      started = SHA1_Init(&state->ctx.emplace<SHA_CTX>());
      break;
    case DigestKind::Sha256:
      started = SHA256_Init(&state->ctx.emplace<SHA256_CTX>());
      break;
    case DigestKind::Sha512:
      started = SHA512_Init(&state->ctx.emplace<SHA512_CTX>());
      break;
  }
  // Without a working digest nothing can match; the final comparison then fails.
  if (started != 1) return RunningDigest(nullptr);
  return RunningDigest(std::move(state));
}

void update_digest(RunningDigest& digest, std::span<const char> bytes) {
  if (!digest.state_ || bytes.empty()) return;
  std::visit(
      [&](auto& ctx) {
        using Ctx = std::decay_t<decltype(ctx)>;
        if constexpr (std::is_same_v<Ctx, SHA_CTX>)
          SHA1_Update(&ctx, bytes.data(), bytes.size());
        else if constexpr (std::is_same_v<Ctx, SHA256_CTX>)
          SHA256_Update(&ctx, bytes.data(), bytes.size());
        else
          SHA512_Update(&ctx, bytes.data(), bytes.size());
      },
      digest.state_->ctx);
}

std::string finish_digest_hex(RunningDigest& digest) {
  if (!digest.state_) return {};
  unsigned char value[SHA512_DIGEST_LENGTH];
  const unsigned int length = std::visit(
      [&](auto& ctx) -> unsigned int {
        using Ctx = std::decay_t<decltype(ctx)>;
        if constexpr (std::is_same_v<Ctx, SHA_CTX>)
          return SHA1_Final(value, &ctx) == 1 ? SHA_DIGEST_LENGTH : 0;
        else if constexpr (std::is_same_v<Ctx, SHA256_CTX>)
          return SHA256_Final(value, &ctx) == 1 ? SHA256_DIGEST_LENGTH : 0;
        else
          return SHA512_Final(value, &ctx) == 1 ? SHA512_DIGEST_LENGTH : 0;
      },
      digest.state_->ctx);
  digest.state_.reset();
  if (length == 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[value[i] >> 4];
    out += kHex[value[i] & 0xF];
  }
  return out;
}

}  // namespace vantor::game::download
