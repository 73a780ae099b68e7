#pragma once

// The parts of a verified download that both of its drivers share: the blocking one
// (download_verified_file, one thread per download) and the request loop of a pool run. Each
// rule lives here once, so the two cannot drift apart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "platform/files.h"

namespace vantor::game::download {

class DownloadBatch;
// Declared here rather than included: verified_download.cpp, which implements this, includes
// this header, and each driver includes verified_download.h itself.
struct DownloadOptions;
struct ExpectedChecksum;

namespace detail {

// The points of a download its progress shows.
enum class DownloadStep : uint8_t {
  Cached,     // the destination already held the file: (size, size)
  Started,    // the body begins: (0, total)
  Received,   // body bytes so far, at most every 100 ms: (count, total)
  Verifying,  // the body ended
  Saving,     // size and digest matched
  Done,       // the file was handed over or put in place: (count, total)
};

class DownloadSteps {
 public:
  virtual void step(DownloadStep step, uint64_t done, uint64_t total) = 0;

 protected:
  ~DownloadSteps() = default;
};

// "Invalid expected checksum" unless the hex text fits the kind.
Status check_expected(const std::optional<ExpectedChecksum>& expected);
// The folder a download's temporary goes in, beside the destination.
Result<std::filesystem::path> download_parent(const std::filesystem::path& destination);

// True when `destination` already holds the expected file (after Cached). `buffer` holds
// kDownloadBufferBytes, made on first use and never zero-filled. Errors after the file opened
// end the download.
Result<bool> cached_file_matches(const std::filesystem::path& destination,
                                 const ExpectedChecksum& expected,
                                 std::optional<uint64_t> expected_size,
                                 const SharedCancelFlag& cancel, std::unique_ptr<char[]>& buffer,
                                 DownloadSteps& steps);

// What a failed attempt leads to: the seconds to wait before the next one, or the download's
// final error ("Download {destination}: …", or "Operation cancelled").
Result<uint64_t> next_download_attempt(const DownloadClient& client, int attempt, ErrorChain error,
                                       const std::filesystem::path& destination);

// Where a large body is hashed. A body that has its receiving thread to itself is hashed on a
// helper while its next pieces arrive; where the thread also serves other transfers, those
// keep it busy anyway, and the helper's copy and wake-ups would cost CPU for no time gained.
enum class ReceivingThread : uint8_t { Own, Shared };

// The receiving side of one attempt: checks what the head declares, streams the body into a
// temporary beside the destination while hashing it, and checks size and digest at the end.
class VerifiedBody {
 public:
  VerifiedBody(const std::optional<ExpectedChecksum>& expected,
               std::optional<uint64_t> expected_size, const DownloadOptions& options,
               std::string_view url, SharedCancelFlag cancel, DownloadSteps& steps);
  VerifiedBody(const VerifiedBody&) = delete;
  VerifiedBody& operator=(const VerifiedBody&) = delete;
  ~VerifiedBody();

  // After a successful head: refuses a declared size that cannot be right, sweeps the folder's
  // leftovers (once per batch run) and makes the temporary (then Started). Where the
  // destination is known to be `absent` (its folder was made by this run) the temporary is
  // unnamed: it gets only its final name, by a link, and a crash leaves nothing of it.
  Status begin(std::optional<uint64_t> declared, const std::filesystem::path& parent,
               DownloadBatch* batch, ReceivingThread thread, bool absent = false);
  // One piece of the body: written, hashed and counted; an error ends the transfer.
  Status take(std::span<const char> bytes);
  // Once the transfer ended with `body`: the attempt's result after the size and digest
  // checks (Verifying, then Saving). On success temp() holds the verified file.
  Status finish(Status body);

  platform::TempFile& temp() { return *temp_; }
  uint64_t count() const { return count_; }
  uint64_t total() const { return total_; }

 private:
  ErrorChain over_limit() const;
  Status refuse(ErrorChain error);

  const std::optional<ExpectedChecksum>& expected_;
  std::optional<uint64_t> expected_size_;
  std::optional<uint64_t> size_limit_;
  std::string size_limit_message_;
  std::string_view url_;
  SharedCancelFlag cancel_;
  DownloadSteps& steps_;
  std::optional<platform::TempFile> temp_;
  struct Hasher;
  std::unique_ptr<Hasher> hasher_;
  std::chrono::steady_clock::time_point noted_;
  uint64_t count_ = 0;
  uint64_t total_ = 0;
  bool ends_at_expected_size_ = false;
  bool refused_ = false;
  bool complete_ = false;
};

}  // namespace detail
}  // namespace vantor::game::download
