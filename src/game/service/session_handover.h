#pragma once

// The game learns its session from standard input, never from its command line: the game as
// a 4-byte big-endian length and the bytes, the companion client as bare bytes. Both close
// the pipe afterwards, also after an error, so the reader sees the end of its input.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::game::service {

std::array<unsigned char, 4> session_frame_length(uint32_t length);

// The length, then the payload; no payload byte is written when the length write fails.
Status hand_over_framed_session(std::string_view payload, platform::UniqueFd input);
Status hand_over_session_bytes(std::string_view payload, platform::UniqueFd input);

}  // namespace vantor::game::service
