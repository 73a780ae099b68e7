// `play`: the Play (or Install) request of the launcher state on a saved workspace, with the
// real game service, until the job has finished. `console`: what the console shows of an
// instance's log.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/rand.h>

#include "core/ui_waker.h"
#include "game/service/console_log.h"
#include "game/service/game_service.h"
#include "game/service/norvale_launcher.h"
#include "inert_services.h"
#include "launcher_state/launcher_state.h"
#include "launcher_state/store/network_preferences.h"
#include "launcher_state/store/paths.h"
#include "norvale_options.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::launcher_state;

namespace {

constexpr std::string_view kAgentJarVariable = "VANTOR_PROBE_AGENT_JAR";
constexpr std::string_view kBootstrapJarVariable = "VANTOR_PROBE_BOOTSTRAP_JAR";

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Result<uint64_t> parse_id(const std::optional<std::string>& text) {
  if (!text) return fail("--instance ID is required");
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size())
    return fail(fmt::format("--instance needs a whole number, not {}", *text));
  return value;
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return {};
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

// A player without the account service: a fresh local token and no session server. The agent
// and bootstrap jars come from the environment, since the probe cannot fetch them.
class OfflineSessions final : public game::service::LaunchSessionProvider {
 public:
  explicit OfflineSessions(std::string name) : name_(std::move(name)) {}
  Result<game::minecraft::AuthAgentFiles> ensure_authlib_injector(
      const game::download::DownloadClient&, const fs::path&, const game::ProgressSink&) override {
    const char* agent = std::getenv(kAgentJarVariable.data());
    const char* bootstrap = std::getenv(kBootstrapJarVariable.data());
    if (!agent || !bootstrap)
      return fail(fmt::format("Set {} and {} to start a game from the probe", kAgentJarVariable,
                              kBootstrapJarVariable));
    return game::minecraft::AuthAgentFiles{agent, bootstrap, "e30="};
  }
  Result<game::service::LaunchSession> refresh_account_session(
      const game::accounts::SharedAccountSession&) override {
    const std::string secret = random_hex(24);
    const std::string id = random_hex(16);
    if (secret.empty() || id.empty()) return fail("Could not create a secure account session.");
    game::service::LaunchSession session;
    session.player_name = name_;
    session.player_id = id;
    session.local_token = records::SecretString("vantor_local_" + secret);
    session.api_root = "http://127.0.0.1:9/";
    session.session_payload = records::SecretString(
        fmt::format(R"({{"name":"{}","uuid":"{}","access_token":"vantor_local_{}"}})", name_, id,
                    secret));
    session.discovery_url = "http://127.0.0.1:9/discovery";
    return session;
  }

 private:
  std::string name_;
};

std::string_view outcome_word(game::service::JobState state) {
  switch (state) {
    case game::service::JobState::Succeeded:
      return "succeeded";
    case game::service::JobState::Cancelled:
      return "cancelled";
    default:
      return "failed";
  }
}

}  // namespace

// "progress LABEL" for every new label, then "outcome succeeded|failed|cancelled MESSAGE".
VANTOR_PROBE_COMMAND(
    "play",
    "--data-dir DIR --instance ID [--install-only] [--offline-account NAME] [--services FILE] "
    "[--official-keys F] [--legacy-keys F]",
    [](probe::Args& args) -> Status {
      auto data_dir = args.option("--data-dir");
      VANTOR_TRY(const uint64_t id, parse_id(args.option("--instance")));
      const bool install_only = args.flag("--install-only");
      auto offline = args.option("--offline-account");
      auto network = args.network_options();
      // A companion instance walks the companion road with the same test hosts.
      game::norvale::NorvaleLaunchSetup companion;
      VANTOR_TRY(companion.services, probe::services_option(args));
      VANTOR_TRY(companion.keys, probe::trust_keys(args));
      VANTOR_TRY(auto rest, args.positional());
      if (!data_dir || !rest.empty())
        return fail("usage: vantor-probe play --data-dir DIR --instance ID [--install-only] "
                    "[--offline-account NAME]");
      if (::setenv(kDataDirVariable, data_dir->c_str(), 1) != 0)
        return fail("Cannot set the data directory");

      game::service::GameServiceOptions options;
      if (offline) options.sessions = std::make_shared<OfflineSessions>(*offline);
      if (network.ca_file) options.http_test.extra_ca_file = *network.ca_file;
      options.http_test.connect_to = network.connect_to;
      companion.test = options.http_test;
      options.norvale = game::service::norvale_companion(std::move(companion));

      auto wakes = UiWakeSource::create();
      LauncherServices services;
      services.network = process_network_settings();
      services.game_backend = std::make_shared<game::service::GameBackend>(std::move(options));
      services.account = std::make_unique<probe::InertAccount>(offline.has_value());
      services.norvale = std::make_shared<probe::UncheckedBuilds>();
      auto state = start_launcher_state(wakes->waker(), std::move(services));
      auto* service = dynamic_cast<game::service::GameService*>(state->game_service.get());
      if (!service) {
        wakes->close();
        return fail(state->startup_errors.value_or(std::string(kBackendUnavailable)));
      }
      if (Status started = request_play(*state, id, !install_only); !started) {
        state.reset();
        wakes->close();
        return started;
      }

      std::string last_label;
      while (true) {
        const uint64_t before = service->progress_events;
        (void)apply_worker_result(*state);
        const auto& history = service->progress_history;
        const uint64_t fresh = std::min<uint64_t>(service->progress_events - before, history.size());
        for (size_t i = history.size() - fresh; i < history.size(); ++i) {
          if (history[i].label == last_label) continue;
          last_label = history[i].label;
          print_line("progress " + last_label);
        }
        if (service->job && !service->job_active()) break;
        if (!wakes->wait_for_token()) break;
      }
      const game::service::JobState end = service->job->state;
      const std::string status = service->job->status;
      print_line(fmt::format("outcome {} {}", outcome_word(end), status));
      state.reset();
      wakes->close();
      if (end != game::service::JobState::Succeeded) return fail(status);
      return {};
    });

// The console's text of the instance's log, the installer log when it is the newer one.
VANTOR_PROBE_COMMAND("console", "--data-dir DIR --instance ID", [](probe::Args& args) -> Status {
  auto data_dir = args.option("--data-dir");
  VANTOR_TRY(const uint64_t id, parse_id(args.option("--instance")));
  VANTOR_TRY(auto rest, args.positional());
  if (!data_dir || !rest.empty()) return fail("usage: vantor-probe console --data-dir DIR --instance ID");
  const fs::path data(*data_dir);
  const std::string text = game::service::load_console_log(
      data, id, game::service::installer_log_is_newer(data, id), game::service::kMaxConsoleBytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
});
