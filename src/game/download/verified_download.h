#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/reserved_names.h"
#include "game/transfers.h"

namespace vantor::game::download {

enum class DigestKind : uint8_t { Sha1, Sha256, Sha512 };

// Reading chunk of every local hash.
inline constexpr size_t kHashChunkBytes = 64 * 1024;

// 40, 64 or 128.
size_t digest_hex_length(DigestKind kind);

struct ExpectedChecksum {
  DigestKind kind = DigestKind::Sha1;
  std::string hex;  // either case
};

// The running state of one digest, or an empty state when nothing is expected.
class RunningDigest {
 public:
  static RunningDigest start(std::optional<DigestKind> kind);
  RunningDigest(RunningDigest&&) noexcept;
  RunningDigest& operator=(RunningDigest&&) noexcept;
  ~RunningDigest();

  struct State;

 private:
  explicit RunningDigest(std::unique_ptr<State> state);
  friend void update_digest(RunningDigest& digest, std::span<const char> bytes);
  friend std::string finish_digest_hex(RunningDigest& digest);
  std::unique_ptr<State> state_;
};

// Feeds bytes; nothing happens in the empty state.
void update_digest(RunningDigest& digest, std::span<const char> bytes);
// Ends the digest: lower-case hex, or the empty text in the empty state.
std::string finish_digest_hex(RunningDigest& digest);

// The prefix of the temporary file a download streams into, beside its destination.
using game::kDownloadTempPrefix;
// File-level attempts, on top of each request's own.
inline constexpr int kDownloadAttempts = 3;
// The one buffer of a call, for the cached-file test and the download.
inline constexpr size_t kDownloadBufferBytes = 64 * 1024;

// What a caller may add for a file whose size the document does not state.
struct DownloadOptions {
  // A body that declares or delivers more bytes fails the call, without a retry, with
  // "Metadata exceeds {} MiB: {}" (the limit in MiB, the URL); nothing of it is kept.
  std::optional<uint64_t> size_limit;
  // When not empty, the message of that failure in place of the metadata one.
  std::string size_limit_message = {};
};

// Fetches url to destination so that the destination only ever holds a complete file that
// passed its size and digest checks; a destination that already has the expected digest (and
// size) is kept without a request. A failed or cancelled call leaves the destination as it
// was and no temporary file behind.
Status download_verified_file(const DownloadClient& client, std::string_view url,
                              const std::filesystem::path& destination,
                              const std::optional<ExpectedChecksum>& expected,
                              std::optional<uint64_t> expected_size, const ProgressSink& reporter);
Status download_verified_file(const DownloadClient& client, std::string_view url,
                              const std::filesystem::path& destination,
                              const std::optional<ExpectedChecksum>& expected,
                              std::optional<uint64_t> expected_size, const ProgressSink& reporter,
                              const DownloadOptions& options);

}  // namespace vantor::game::download
