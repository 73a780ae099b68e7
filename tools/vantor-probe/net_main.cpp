// vantor-probe-net: the network commands (cmd_net.cpp: pool, fetch, download) without Qt and the
// UI, whose loading and relocation cost more CPU than a small pool run itself. vantor-probe
// hands these commands here; vantor-probe-full holds them too, for its usage listing. Results
// and failures are printed as by vantor-probe-full.
#include <cstdio>
#include <string>
#include <vector>

#include "dispatch.h"

int main(int argc, char** argv) {
  using namespace vantor::probe;
  if (argc < 2) {
    print_usage();
    return 2;
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  auto found = find_command(words);
  if (!found) {
    std::fprintf(stderr, "error: unknown command %s\n", words[0].c_str());
    return 2;
  }
  return run_command(*found, words);
}
