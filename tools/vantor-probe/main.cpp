// vantor-probe-full: every probe command (the front binary, vantor-probe, hands it all that it
// does not run itself). Results go to standard output; a failure prints "error: " and the
// error's full text and exits with status 1.
#include "dispatch.h"
#include "game/content/import_hooks.h"
#include "game/norvale_content/hooks.h"

int main(int argc, char** argv) {
  return vantor::probe::run_probe_main(argc, argv, [] {
    vantor::game::content::install_modpack_import_hooks();
    vantor::game::norvale_content::install_norvale_content_hooks();
  });
}
