#pragma once

#include <cstddef>
#include <span>

namespace vantor::norvale_transport {

// The PEM bundle of the relays' trust anchors, embedded when the program is built.
std::span<const std::byte> built_in_trust_anchors_pem();

}  // namespace vantor::norvale_transport
