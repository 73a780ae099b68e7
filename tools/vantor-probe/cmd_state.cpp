// `state-start`: builds the launcher state of a run with the real workspace store and the
// process network settings, prints what the window would show at start-up, and shuts down.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/ui_waker.h"
#include "game/service/game_service.h"
#include "inert_services.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/network_preferences.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::launcher_state;
using namespace vantor::probe;

// "read-only yes|no", then "startup-errors N" and the N lines in step order.
VANTOR_PROBE_COMMAND("state-start", "", [](probe::Args& args) -> Status {
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe state-start");
  auto wake_source = UiWakeSource::create();
  LauncherServices services;
  services.network = process_network_settings();
  services.game_backend =
      std::make_shared<game::service::GameBackend>(game::service::GameServiceOptions{});
  services.account = std::make_unique<InertAccount>();
  services.norvale = std::make_shared<UncheckedBuilds>();
  auto state = start_launcher_state(wake_source->waker(), std::move(services));

  print_line(fmt::format("read-only {}", state->save_sender ? "no" : "yes"));
  std::vector<std::string_view> lines;
  if (state->startup_errors) {
    std::string_view text = *state->startup_errors;
    for (size_t start = 0;;) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  print_line(fmt::format("startup-errors {}", lines.size()));
  for (std::string_view line : lines) print_line(line);
  // Dropping the state joins the save worker after it wrote what was queued (nothing here).
  state.reset();
  wake_source->close();
  return {};
});
