#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/java/discovery.h"
#include "game/java/java_probe.h"
#include "game/java/resolution.h"
#include "game/norvale_java/preparation_java.h"
#include "game/transfers.h"
#include "platform/files.h"
#include "probe.h"

using namespace vantor;
namespace java = vantor::game::java;

// Prints "major N" and "version TEXT" for one java executable, probed afresh.
VANTOR_PROBE_COMMAND("java probe", "PATH", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1) return fail("usage: vantor-probe java probe PATH");
  CancelFlag cancel;
  VANTOR_TRY(java::JavaInfo info, java::probe_java_version(cancel, rest[0], {}));
  std::printf("major %u\nversion %s\n", info.major, info.version.c_str());
  return {};
});

// One line "MAJOR PATH" per runtime found, highest major first. Without --data-dir the
// probe cache lives in a temporary directory and no managed runtimes are looked at.
VANTOR_PROBE_COMMAND("java discover", "[--data-dir DIR]", [](probe::Args& args) -> Status {
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe java discover [--data-dir DIR]");
  std::optional<platform::TempDir> scratch;
  std::filesystem::path base;
  if (data_dir) {
    base = *data_dir;
  } else {
    VANTOR_TRY(platform::TempDir made,
               platform::TempDir::create(std::filesystem::temp_directory_path(), "vantor-probe-"));
    scratch.emplace(std::move(made));
    base = scratch->path();
  }
  CancelFlag cancel;
  VANTOR_TRY(auto found, java::discover_installed_javas(base, cancel));
  for (const auto& j : found) std::printf("%u %s\n", j.major, display_path(j.path).c_str());
  return {};
});

// Resolves (and with --download may install) a runtime of MAJOR under DIR. Progress goes to
// standard error, one "event" line each; the result is "java PATH" on standard output.
namespace {

Result<uint32_t> parse_major(const std::string& text) {
  uint32_t major = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail("MAJOR must be a whole number, not " + text);
  return major;
}

// What both ensure commands share: the download client from --ca and --connect-to, and the
// progress printer.
struct EnsureSetup {
  game::download::DownloadClient client;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  game::ProgressSink progress() const {
    return [lock = lock](game::ProgressEvent e) {
      std::lock_guard guard(*lock);
      std::fprintf(stderr, "event\t%u\t%llu\t%llu\t%s\n", e.kind,
                   static_cast<unsigned long long>(e.done),
                   static_cast<unsigned long long>(e.total), e.label.c_str());
    };
  }
};

Result<EnsureSetup> ensure_setup(probe::Args& args) {
  game::download::HttpTestOptions test = probe::test_options(args);
  VANTOR_TRY(auto client, game::download::shared_http_client(make_cancel_flag(), test));
  return EnsureSetup{std::move(client)};
}

Status java_ensure(probe::Args& args) {
  VANTOR_TRY(EnsureSetup setup, ensure_setup(args));
  auto data_dir = args.option("--data-dir");
  auto override_path = args.option("--override");
  const bool download = args.flag("--download");
  const bool jdk = args.flag("--jdk");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir)
    return fail(
        "usage: vantor-probe java ensure MAJOR --data-dir DIR [--download] "
        "[--override PATH] [--jdk]");
  VANTOR_TRY(uint32_t major, parse_major(rest[0]));
  std::optional<std::filesystem::path> chosen;
  if (override_path) chosen = *override_path;
  VANTOR_TRY(auto java, java::ensure_java_runtime(setup.client, *data_dir, major, chosen,
                                                  setup.progress(), download, jdk));
  std::printf("java %s\n", display_path(java).c_str());
  return {};
}

// The JDK the companion's preparer would run on, found or fetched as a launch would.
Status java_ensure_norvale(probe::Args& args) {
  VANTOR_TRY(EnsureSetup setup, ensure_setup(args));
  auto data_dir = args.option("--data-dir");
  auto component = args.option("--component");
  auto override_path = args.option("--override");
  const bool download = args.flag("--download");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1 || !data_dir || !component)
    return fail(
        "usage: vantor-probe java ensure-norvale MAJOR --component NAME --data-dir DIR "
        "[--download] [--override PATH]");
  VANTOR_TRY(uint32_t major, parse_major(rest[0]));
  std::optional<std::filesystem::path> chosen;
  if (override_path) chosen = *override_path;
  VANTOR_TRY(auto java,
             game::norvale_java::ensure_norvale_preparation_java(
                 setup.client, *data_dir, major, *component, chosen, setup.progress(), download));
  std::printf("java %s\n", display_path(java).c_str());
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("java ensure",
                     "MAJOR --data-dir DIR [--download] [--override PATH] [--jdk] [--ca FILE] "
                     "[--connect-to H=IP:P]",
                     java_ensure);

VANTOR_PROBE_COMMAND("java ensure-norvale",
                     "MAJOR --component NAME --data-dir DIR [--download] [--override PATH] "
                     "[--ca FILE] [--connect-to H=IP:P]",
                     java_ensure_norvale);
