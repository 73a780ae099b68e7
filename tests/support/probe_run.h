#pragma once

// vantor-probe run from the shell by the tests that check its output, as a user's script
// would run it. Header-only: test_paths.h, generated for the test binaries, names the probe.
#include <cstdio>
#include <string>
#include "test_paths.h"

namespace vantor::test {

struct ProbeRun {
  std::string out;  // stdout and stderr together
  int status = -1;  // as pclose() gives it
};

// `args` is one shell line of arguments after the probe's path; `environment`, if any, goes
// before the path (VAR=value words for this run).
inline ProbeRun run_probe(const std::string& args, const std::string& environment = {}) {
  const std::string cmd =
      environment + " " + std::string(VANTOR_PROBE_EXE) + " " + args + " 2>&1";
  ProbeRun run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  run.status = pclose(p);
  return run;
}

// The output alone, for checks that read nothing else.
inline std::string probe_output(const std::string& args) { return run_probe(args).out; }

}  // namespace vantor::test
