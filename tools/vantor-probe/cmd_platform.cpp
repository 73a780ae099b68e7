#include <cstdio>

#include "platform/system_info.h"
#include "probe.h"

using namespace vantor;

VANTOR_PROBE_COMMAND("platform", "", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe platform");
  const auto& info = platform::system_info();
  std::printf("os %.*s\narch %.*s\nnatives %.*s\nos-version %s\n",
              static_cast<int>(info.os_name.size()), info.os_name.data(),
              static_cast<int>(info.arch.size()), info.arch.data(),
              static_cast<int>(info.natives_classifier.size()), info.natives_classifier.data(),
              info.os_version.c_str());
  return {};
});
