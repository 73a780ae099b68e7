/*
 * Turns socket addresses and resolver results into plain comparable bytes, opens sockets, and
 * looks for a usable network interface. resolve_host_addresses passes each resolver entry through
 * socket_address_bytes, which drops other families and leaves out port and scope.
 */
#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/faults.h"

namespace vantor::platform {

std::optional<AddressBytes> socket_address_bytes(const void* address, size_t length) {
  if (!address || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family = 0;
  // The family is copied out first because it decides how long the address must be. memcpy is used
  // throughout since the caller's pointer need not be aligned for a sockaddr type.
  std::memcpy(&family, address, sizeof(family));
  AddressBytes out;
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof(in));
    std::memcpy(out.bytes.data(), &in.sin_addr, 4);
    return out;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof(in6));
    out.v6 = true;
    std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

int open_stream_socket(int family, int socktype, int protocol) {
  // Close-on-exec is set in the same call, so a child started by another thread cannot inherit the
  // socket in between.
  return ::socket(family, socktype | SOCK_CLOEXEC, protocol);
}

Result<std::vector<AddressBytes>> resolve_host_addresses(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  std::string name(host);
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(fmt::format("Could not resolve host: {}", gai_strerror(rc)));
  std::vector<AddressBytes> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto bytes = socket_address_bytes(ai->ai_addr, ai->ai_addrlen);
    if (bytes && std::find(out.begin(), out.end(), *bytes) == out.end()) out.push_back(*bytes);
  }
  ::freeaddrinfo(list);
  return out;
}

bool network_interface_up() {
  if (faults::take(FaultPoint::NetworkInterfaces)) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;
  bool up = false;
  // The loop ends at the first match, so a later interface cannot overwrite a true result.
  for (const ifaddrs* item = list; item && !up; item = item->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!item->ifa_addr) continue;
    const int family = item->ifa_addr->sa_family;
    const unsigned flags = item->ifa_flags;
    // IFF_UP says the interface is enabled and IFF_RUNNING that it is operational; an enabled port
    // with no cable typically has just the first.
    up = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
         !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return up;
}

}  // namespace vantor::platform
