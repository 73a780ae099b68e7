#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error_chain.h"

namespace vantor::platform {

// The raw bytes of an IPv4 address (first four bytes) or an IPv6 address.
struct AddressBytes {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  friend bool operator==(const AddressBytes&, const AddressBytes&) = default;
};

// The address of an IPv4 or IPv6 socket address; none for another family.
std::optional<AddressBytes> socket_address_bytes(const void* address, size_t length);

// A new socket, or -1.
int open_stream_socket(int family, int socktype, int protocol);

// Every address the system resolver gives for a host name, in its order, without repeats.
Result<std::vector<AddressBytes>> resolve_host_addresses(std::string_view host);

// Whether any interface other than loopback is up with an address: without one no connection
// leaves the machine (no cable, no Wi-Fi, flight mode, an empty network namespace). True when
// the list cannot be read, so a request is never given up on a guess.
bool network_interface_up();

}  // namespace vantor::platform
