// The running digests of verified downloads, apart from the download itself: the installation
// checks hash files with them and link without the network code.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "game/download/verified_download.h"

namespace vantor::game::download {

namespace {

const EVP_MD* digest_algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
    case DigestKind::Sha512:
      return EVP_sha512();
  }
  return EVP_sha1();
}

}  // namespace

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
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

RunningDigest::RunningDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;
RunningDigest::~RunningDigest() = default;

RunningDigest RunningDigest::start(std::optional<DigestKind> kind) {
  if (!kind) return RunningDigest(nullptr);
  auto state = std::make_unique<State>();
  state->ctx = EVP_MD_CTX_new();
  if (!state->ctx || EVP_DigestInit_ex(state->ctx, digest_algorithm(*kind), nullptr) != 1)
    // Without a working digest nothing can match; the final comparison then fails.
    return RunningDigest(nullptr);
  return RunningDigest(std::move(state));
}

void update_digest(RunningDigest& digest, std::span<const char> bytes) {
  if (!digest.state_ || bytes.empty()) return;
  EVP_DigestUpdate(digest.state_->ctx, bytes.data(), bytes.size());
}

std::string finish_digest_hex(RunningDigest& digest) {
  if (!digest.state_) return {};
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.state_->ctx, value, &length) != 1) return {};
  digest.state_.reset();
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
