// vantor-probe: the commands that scripts and benchmarks time as whole processes start here
// without loading the network, archive and widget libraries, whose loading and symbol binding
// cost more than a small check itself. Every other command (and the usage listing) is handed
// to vantor-probe-full beside this binary, with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch.h"

namespace {

std::string full_probe_path() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return path.substr(0, slash + 1) + "vantor-probe-full";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor::probe;
  if (argc >= 2) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (auto found = find_command(words)) return run_command(*found, words);
  }
  const std::string full = full_probe_path();
  if (!full.empty()) ::execv(full.c_str(), argv);
  std::fprintf(stderr, "error: cannot start %s: %s\n", full.empty() ? "vantor-probe-full" : full.c_str(),
               std::strerror(errno));
  return 2;
}
