// A second Play of a companion instance, on the reuse road, against the work that road cannot
// skip done by hand. Ours: the launcher's companion side giving the client's command (the
// installed build's three key files hashed, the preparer asked for its capabilities and its
// check, the native client's digest checked against its record). The reference: a shell
// script that runs the same two preparer commands in the build directory and `sha256sum` over
// the same three files and the native client. The preparer is the tests' scripted stand-in,
// which answers at once; everything was installed and prepared from loopback fakes before the
// first pair.
//
// usage: norvale_launch_bench [--pairs N]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/norvale/build_install.h"
#include "game/norvale/launch.h"
#include "game/service/companion_road.h"
#include "game/service/norvale_launcher.h"
#include "paired_runs.h"
#include "platform/companion_names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool run_ours(game::service::NorvaleLauncher& companion, const test::CompanionRoad& road,
              bench::Sample* sample) {
  bench::Stopwatch clock;
  auto client = companion.launch_norvale_client(road.data, road.instance, road.request(),
                                                make_cancel_flag(), {}, false);
  *sample = clock.read();
  if (!client) std::fprintf(stderr, "launch failed: %s\n", client.error().full_text().c_str());
  return static_cast<bool>(client);
}

bool run_script(const fs::path& script, bench::Sample* sample) {
  bench::Stopwatch clock;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  *sample = clock.read();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);
  test::TempDir root;
  test::CompanionRoad road(root.path());
  const auto companion = game::service::norvale_companion(road.setup());

  // The first launch installs and prepares everything; every later one reuses it.
  bench::Sample first;
  if (!run_ours(*companion, road, &first)) return 1;
  std::printf("first launch (install, preparation, native build): %.3f s\n", first.wall);

  const fs::path build = game::norvale::norvale_build_dir(road.data, road.build);
  const fs::path native = road.data / "norvale/versions" / std::string(test::kNativeClientName);
  const fs::path script = root / "reuse-road.sh";
  {
    const std::string prepare = "./" + std::string(platform::kNorvalePrepareProgram);
    std::ofstream out(script);
    out << "cd " << shell_quoted(build.native()) << " || exit 1\n"
        << prepare << " --launch-api > /dev/null || exit 1\n"
        << prepare << " --check --output "
        << shell_quoted((build / std::string(game::norvale::kPreparedResourcesDir)).native())
        << " > /dev/null || exit 1\n"
        << "sha256sum " << platform::kNorvaleClientProgram << " "
        << platform::kNorvalePrepareProgram << " research-lock.json "
        << shell_quoted((native / std::string(platform::kNorvaleClientProgram)).native())
        << " > /dev/null\n";
  }

  bench::PairedRuns runs("companion second launch to the client's command", "launch", "script");
  for (size_t i = 0; i < pairs; ++i) {
    bench::Sample ours, reference;
    // The side that goes first alternates, so neither always finds the caches the other left.
    if (i % 2 == 0) {
      if (!run_ours(*companion, road, &ours) || !run_script(script, &reference)) return 1;
    } else {
      if (!run_script(script, &reference) || !run_ours(*companion, road, &ours)) return 1;
    }
    runs.add(ours, reference);
  }
  runs.summary("<= 1.5");
  return 0;
}
