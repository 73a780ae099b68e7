#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/download/network_settings.h"
#include "game/download/verified_download.h"
#include "game/transfers.h"

namespace vantor::game::download {

namespace detail {

// One download_verified_file call taken step by step, for a driver that runs many at once on
// one thread and sends their requests itself; download_verified_file is these steps in a
// row. Everything given must outlive it.
class VerifiedDownload {
 public:
  VerifiedDownload(const DownloadClient& client, std::string_view url,
                   const std::filesystem::path& destination,
                   const std::optional<ExpectedChecksum>& expected,
                   std::optional<uint64_t> expected_size, const ProgressSink& reporter,
                   const DownloadOptions& options);
  ~VerifiedDownload();
  VerifiedDownload(const VerifiedDownload&) = delete;
  VerifiedDownload& operator=(const VerifiedDownload&) = delete;

  // The checks before any request: true when the destination already holds the file.
  Result<bool> prepare();
  // Starts an attempt; its requests follow send_with_retry's policy, with these limits.
  Status begin_attempt();
  RequestLimits limits() const;
  // The response of the attempt's request, before its body: a failure ends the attempt.
  Status take_response(const HttpResponse& response);
  // A piece of the body; a failure ends the transfer, and end_attempt says what it meant.
  Status take_body(std::span<const char> bytes);
  // Ends the attempt with how its body ended: verified, the file placed or handed to the
  // pool's committer; an attempt whose response was refused ends there instead.
  Status end_attempt(Status body);
  // After a failed attempt numbered `attempt` (from 1): the call's error, or none when
  // another attempt follows after retry_wait_seconds(attempt).
  std::optional<Status> after_failure(int attempt, Status failed);
  static uint64_t retry_wait_seconds(int attempt);
  // One whole attempt, its requests sent on this thread.
  Status attempt();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace detail

}  // namespace vantor::game::download
