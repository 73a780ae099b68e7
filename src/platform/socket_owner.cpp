/*
 * Finds the user behind the far end of a TCP connection by searching the kernel's text tables for
 * that socket's line. Both ends are first turned into the kernel's own hexadecimal spelling, so
 * the search is a plain text comparison of two columns. The IPv4 table is read before the IPv6
 * one, and the first that yields a user id decides. A lookup installed by the scoped class,
 * guarded by a mutex, replaces all of this.
 */
#include "platform/socket_owner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantor::platform {

namespace {

// The tables hold one line per socket of the machine; this bounds what one lookup reads.
constexpr size_t kMaxSocketTableBytes = 64u * 1024 * 1024;

std::mutex lookup_mutex;
detail::SocketOwnerLookup lookup_override;

// The kernel prints each 32-bit word of an address as it lies in memory, read as a host
// integer, in upper-case hexadecimal; the port is printed as a number.
std::string kernel_form(const SocketEnd& end) {
  std::string out;
  // An IPv4 end gives 8 digits and an IPv6 end 32, so the two forms never compare equal.
  const size_t words = end.v6 ? 4 : 1;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, end.bytes.data() + 4 * i, 4);
    out += fmt::format("{:08X}", word);
  }
  out += fmt::format(":{:04X}", end.port);
  return out;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

Result<std::string> read_table(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail_errno();
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail_os(code);
    }
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit; a larger table is an
    // error, not a shortened answer.
    if (text.size() + static_cast<size_t>(n) > kMaxSocketTableBytes) {
      ::close(fd);
      return fail("The socket table is too large");
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<uint32_t> find_tcp_socket_owner(std::string_view table, const SocketEnd& local,
                                              const SocketEnd& remote) {
  const std::string want_local = kernel_form(local);
  const std::string want_remote = kernel_form(remote);
  size_t pos = 0;
  bool header = true;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    // After a last line without a newline this lies past the end of the table, which ends the
    // loop.
    pos = end + 1;
    if (header) {
      header = false;
      continue;
    }
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    auto words = words_of(line);
    // The user id is word 7 counting from 0, so a line needs at least eight words; a shorter one
    // is skipped.
    if (words.size() < 8) continue;
    if (!same_text_ignoring_case(words[1], want_local) ||
        !same_text_ignoring_case(words[2], want_remote))
      continue;
    uint32_t uid = 0;
    auto [p, ec] = std::from_chars(words[7].data(), words[7].data() + words[7].size(), uid);
    // The whole word must be a number that fits 32 bits. A matching line that breaks this ends the
    // search with no answer instead of trying later lines.
    if (ec != std::errc() || p != words[7].data() + words[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

Result<uint32_t> peer_socket_owner(const SocketEnd& ours, const SocketEnd& peer) {
  {
    std::lock_guard lock(lookup_mutex);
    // Called with the mutex held, so the lookup must not call peer_socket_owner again.
    if (lookup_override) return lookup_override(ours, peer);
  }
  const std::filesystem::path dir = "/proc/net";
  bool read_any = false;
  for (const char* name : {"tcp", "tcp6"}) {
    // One readable table is enough to answer: the pair is listed in the table of its family.
    auto text = read_table(dir / name);
    if (!text) continue;
    read_any = true;
    // The ends are swapped on purpose: in the line of the peer's socket, the peer's address is the
    // local one and ours the remote one.
    if (auto uid = find_tcp_socket_owner(*text, peer, ours)) return *uid;
  }
  if (!read_any) return fail("The socket tables cannot be read");
  return fail("The peer's socket is not in the socket tables");
}

uint32_t current_user_id() { return static_cast<uint32_t>(::geteuid()); }

namespace detail {
ScopedSocketOwnerLookup::ScopedSocketOwnerLookup(SocketOwnerLookup lookup) {
  std::lock_guard lock(lookup_mutex);
  lookup_override = std::move(lookup);
}
ScopedSocketOwnerLookup::~ScopedSocketOwnerLookup() {
  std::lock_guard lock(lookup_mutex);
  lookup_override = nullptr;
}
}  // namespace detail

}  // namespace vantor::platform
