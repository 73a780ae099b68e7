#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/download/network_settings.h"

// send_with_retry's policy in pieces, for a driver that sends the requests itself.
namespace vantor::game::download::detail {

// The replaced wait's result when a test replaced it; none where the real wait applies.
std::optional<Status> replaced_retry_wait(const DownloadClient& client, uint64_t seconds);

// send_with_retry's policy on the request numbered `attempt` (from 0), for a driver that
// sends the requests itself: the call's error, or the seconds to wait before the next
// request, or neither when the response is the one to read. `shown` is the URL as messages
// show it.
struct RetryVerdict {
  std::optional<uint64_t> wait;
  std::optional<ErrorChain> error;
};
RetryVerdict judge_request_failure(const DownloadClient& client, std::string_view shown,
                                   uint32_t attempt, ErrorChain error);
RetryVerdict judge_response(const DownloadClient& client, std::string_view shown, uint32_t attempt,
                            const HttpResponse& response);
// The error of a client allowed no attempts at all.
ErrorChain no_attempts_error(std::string_view shown);

}  // namespace vantor::game::download::detail
