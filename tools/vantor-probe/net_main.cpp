// vantor-probe-net: the network commands (cmd_net.cpp: pool, fetch, download) without Qt and the
// UI, whose loading and relocation cost more CPU than a small pool run itself. vantor-probe
// hands these commands here; vantor-probe-full holds them too, for its usage listing. Results
// and failures are printed as by vantor-probe-full.
#include "dispatch.h"

int main(int argc, char** argv) { return vantor::probe::run_probe_main(argc, argv); }
