// vantor-probe-full: every probe command (the front binary, vantor-probe, hands it all that it
// does not run itself). Results go to standard output; a failure prints "error: " and the
// error's full text and exits with status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "dispatch.h"
#include "game/content/import_hooks.h"
#include "game/norvale_content/hooks.h"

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
  vantor::game::content::install_modpack_import_hooks();
  vantor::game::norvale_content::install_norvale_content_hooks();
  return run_command(*found, words);
}
