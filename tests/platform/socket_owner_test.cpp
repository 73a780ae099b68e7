/*
 * Looks up the user id that owns a TCP connection in text laid out like the kernel's socket
 * tables, using fixed tables instead of live sockets. Each case names a local and a remote end,
 * and the owner is expected only when both ends and the address family match one row.
 */
#include "platform/socket_owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantor::platform {
namespace {

SocketEnd v4_loopback(uint16_t port) {
  SocketEnd end;
  end.bytes[0] = 127;
  end.bytes[3] = 1;
  end.port = port;
  return end;
}

// The IPv6 loopback ::1 has only its last byte set.
SocketEnd v6_loopback(uint16_t port) {
  SocketEnd end;
  end.v6 = true;
  end.bytes[15] = 1;
  end.port = port;
  return end;
}

// The kernel's text, as /proc/net/tcp and tcp6 print it on this machine's byte order: a
// listener on 8080, a client on 54321 connected to it, and the accepted end.
const std::string kTable4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
    "0 1001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        "
    "0 1002 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        "
    "0 1003 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1x2        "
    "0 1004 1 0000000000000000 20 4 30 10 -1\n";
const std::string kTable6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:d431 00000000000000000000000001000000:1f90 01 "
    "00000000:00000000 00:00000000 00000000  2002        0 2001 1 0000000000000000 20 4 30 10 "
    "-1\n";

TEST(SocketOwner, FindsTheUserOfExactlyTheNamedPair) {
  struct Case {
    const char* what;
    const std::string* table;
    SocketEnd local, remote;
    std::optional<uint32_t> owner;
  };
  // Ports are hexadecimal in the tables: 1F90 is 8080, D431 is 54321 and D432 is 54322. Owner 0 is
  // a real answer, root, and differs from nullopt. The row for 54322 has the user id `1x2`, which
  // must give no owner rather than the leading 1.
  const Case cases[] = {
      {"client end", &kTable4, v4_loopback(54321), v4_loopback(8080), 1001},
      {"accepted end", &kTable4, v4_loopback(8080), v4_loopback(54321), 0},
      {"no such pair", &kTable4, v4_loopback(54322), v4_loopback(8081), std::nullopt},
      {"unreadable user id", &kTable4, v4_loopback(54322), v4_loopback(8080), std::nullopt},
      {"IPv6, lower-case digits", &kTable6, v6_loopback(54321), v6_loopback(8080), 2002},
      {"family must match", &kTable6, v4_loopback(54321), v4_loopback(8080), std::nullopt},
      {"header only", nullptr, v4_loopback(54321), v4_loopback(8080), std::nullopt},
  };
  for (const Case& c : cases) {
    // A null table stands for the header line alone, cut just after its newline.
    const std::string table = c.table ? *c.table : kTable4.substr(0, kTable4.find('\n') + 1);
    EXPECT_EQ(find_tcp_socket_owner(table, c.local, c.remote), c.owner) << c.what;
  }
}

}  // namespace
}  // namespace vantor::platform
