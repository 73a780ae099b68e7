/*
 * Writes a session payload into a pipe, either behind a 4-byte length or bare, and owns the write
 * end for the length of the call.
 */
#include "game/service/session_handover.h"

#include <limits>

namespace vantor::game::service {

// Each cast keeps the low eight bits of its shift, so 300 becomes 0, 0, 1, 44.
std::array<unsigned char, 4> session_frame_length(uint32_t length) {
  return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

Status hand_over_framed_session(std::string_view payload, platform::UniqueFd input) {
  // A larger size would lose its high bits in the cast below and announce fewer bytes than follow.
  if (payload.size() > std::numeric_limits<uint32_t>::max())
    return fail("The session is too long to hand over");
  const auto length = session_frame_length(static_cast<uint32_t>(payload.size()));
  VANTOR_TRY_VOID(platform::write_pipe_all(
      input.get(), std::string_view(reinterpret_cast<const char*>(length.data()), length.size())));
  return platform::write_pipe_all(input.get(), payload);
}

Status hand_over_session_bytes(std::string_view payload, platform::UniqueFd input) {
  return platform::write_pipe_all(input.get(), payload);
}

}  // namespace vantor::game::service
