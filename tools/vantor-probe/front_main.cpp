// vantor-probe: the commands that scripts and benchmarks time as whole processes start here
// without loading the network, archive and widget libraries, whose loading and symbol binding
// cost more than a small check itself. The network commands go to vantor-probe-net beside this
// binary, which links libcurl's TLS libraries but not Qt; every other command (and the usage
// listing) to vantor-probe-full; both with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"

namespace {

// The commands of vantor-probe-net (cmd_net.cpp).
constexpr std::string_view kNetCommands[] = {"pool", "fetch", "download"};

std::string sibling_path(std::string_view name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  path.resize(slash + 1);
  path += name;
  return path;
}

bool is_net_command(const char* word) {
  for (std::string_view name : kNetCommands)
    if (name == word) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor::probe;
  if (argc >= 2) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (auto found = find_command(words)) return run_command(*found, words);
  }
  const std::string_view target =
      argc >= 2 && is_net_command(argv[1]) ? "vantor-probe-net" : "vantor-probe-full";
  const std::string path = sibling_path(target);
  if (!path.empty()) ::execv(path.c_str(), argv);
  std::fprintf(stderr, "error: cannot start %s: %s\n",
               path.empty() ? std::string(target).c_str() : path.c_str(), std::strerror(errno));
  return 2;
}
