// `norvale install|ready`: installs the pinned build of a companion instance of
// DIR/workspace.json and prints its directory, or tells from the files alone whether the
// instance is ready to play. Key lists and services as in the other companion subcommands.
#include <fmt/format.h>

#include <filesystem>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "game/norvale/build_install.h"
#include "game/norvale/readiness.h"
#include "norvale_options.h"
#include "norvale_target.h"
#include "probe.h"

using namespace vantor;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotNorvale = "This is not a Norvale instance";

// Resolves keys, services and the target instance first, and goes to the network only when the
// instance turns out to have a build to install.
Status norvale_install(probe::Args& args) {
  VANTOR_TRY(const auto keys, probe::trust_keys(args));
  VANTOR_TRY(const auto services, probe::services_option(args));
  const auto test = probe::test_options(args);
  VANTOR_TRY(const probe::NorvaleTarget target, probe::norvale_target(args));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty())
    return fail("usage: vantor-probe norvale install --data-dir DIR --instance ID");
  // A null pointer means the instance has another kind of runtime. The pointer is obtained from
  // target, which therefore has to stay alive until the install call has returned.
  const game::norvale::Build* build = target.instance.runtime.build();
  // Tested before the client is made, so an instance of the wrong kind costs no request.
  if (!build) return fail(std::string(kNotNorvale));
  VANTOR_TRY(const auto client, game::download::shared_http_client(make_cancel_flag(), test));
  VANTOR_TRY(const fs::path dir, game::norvale::install_pinned_norvale_build(
                                     client, target.data_dir, *build, {}, services, keys));
  // Printed only after the install has succeeded, so a script can take this line as the directory
  // to use.
  probe::print_line(display_path(dir));
  return {};
}

// Needs no keys, services or client, as the check gets only the data directory and the instance.
Status norvale_ready(probe::Args& args) {
  VANTOR_TRY(const probe::NorvaleTarget target, probe::norvale_target(args));
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe norvale ready --data-dir DIR --instance ID");
  const bool ready =
      game::norvale::check_norvale_installation_ready(target.data_dir, target.instance);
  // Both answers end with a success status. A caller has to read the printed line, because an
  // error status only means that the question could not be answered.
  probe::print_line(ready ? "ready" : "not ready");
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale install",
                     "--data-dir DIR --instance ID [--services FILE] [--official-keys F] "
                     "[--legacy-keys F] [--ca FILE] [--connect-to HOST=IP:PORT]...",
                     norvale_install);
VANTOR_PROBE_COMMAND("norvale ready", "--data-dir DIR --instance ID", norvale_ready);
