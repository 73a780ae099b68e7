/*
 * Supplies the session double and the polling loop for tests of the game service. PlayHarness
 * builds a GameService whose downloads are pointed at a fake mirror and whose sessions come from
 * SessionDouble. A test starts a job on that service and then calls run_until, which polls,
 * records what changed and sleeps on the wake source between polls. The functions at the end build
 * the request and instance for such a job.
 */
#include "game/service/play_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "game/java_test_support.h"
#include "test_paths.h"

namespace vantor::test {

namespace {

// Counts itself in and out of a shared counter, so a test can tell whether a session's server is
// still held: the count drops when the last copy of session.server goes.
struct ServerHandle {
  explicit ServerHandle(std::shared_ptr<std::atomic<int>> count) : live(std::move(count)) { ++*live; }
  ~ServerHandle() { --*live; }
  std::shared_ptr<std::atomic<int>> live;
};

}  // namespace

Result<game::minecraft::AuthAgentFiles> SessionDouble::ensure_authlib_injector(
    const game::download::DownloadClient&, const fs::path&, const game::ProgressSink&) {
  const PlayJars& jars = play_jars();
  return game::minecraft::AuthAgentFiles{jars.agent_jar, jars.bootstrap_jar, "e30="};
}

Result<game::service::LaunchSession> SessionDouble::refresh_account_session(
    const game::accounts::SharedAccountSession&) {
  // Counted before the refusal, so refused attempts show up too.
  ++refreshes;
  if (refusal) return fail(*refusal);
  game::service::LaunchSession session;
  session.player_name = "Steve";
  session.player_id = "0123456789abcdef0123456789abcdef";
  session.local_token = records::SecretString(kTestLocalToken);
  session.api_root = "http://127.0.0.1:9/api/";
  session.session_payload = records::SecretString(fmt::format(
      R"({{"name":"Steve","uuid":"0123456789abcdef0123456789abcdef","access_token":"{}"}})",
      kTestLocalToken));
  session.discovery_url = "http://127.0.0.1:9/discovery";
  session.server = std::make_shared<ServerHandle>(live_servers);
  session.warning = warning;
  return session;
}

PlayHarness::PlayHarness(const fs::path& data_dir, FakeGameMirror& mirror,
                         std::shared_ptr<game::service::NorvaleLauncher> norvale)
    : wakes(UiWakeSource::create()), sessions(std::make_shared<SessionDouble>()) {
  game::service::GameServiceOptions options;
  options.sessions = sessions;
  options.norvale = std::move(norvale);
  options.http_test.extra_ca_file = fs::path(VANTOR_TEST_CA_DIR) / "ca.pem";
  options.http_test.connect_to = mirror.connect_to();
  service = std::make_unique<game::service::GameService>(data_dir, std::move(options));
}

PlayHarness::~PlayHarness() {
  // The service goes first, while the wake source behind the wakers it was given is still open.
  service.reset();
  wakes->close();
}

void PlayHarness::run_until(const std::function<bool()>& done) {
  while (true) {
    const uint64_t before = service->progress_events;
    const auto poll = service->poll_game_service();
    const uint64_t fresh = service->progress_events - before;
    const auto& history = service->progress_history;
    // Walks only the entries this poll added: 10 entries with 3 fresh start at index 7. With 12
    // events for 10 entries, min keeps the unsigned subtraction from wrapping and the walk starts
    // at 0.
    for (size_t i = history.size() - std::min<size_t>(fresh, history.size()); i < history.size(); ++i) {
      if (labels.empty() || labels.back() != history[i].label) labels.push_back(history[i].label);
    }
    record_fixes.insert(record_fixes.end(), poll.record_fixes.begin(), poll.record_fixes.end());
    if (service->job && (statuses.empty() || statuses.back() != service->job->status))
      statuses.push_back(service->job->status);
    if (poll.game_started && service->job) {
      const std::string& status = service->job->status;
      const size_t open = status.find("(PID ");
      // The searched text is five characters long, so open + 5 is the first digit, and stoul stops
      // at the first non-digit: "(PID 4321)" gives 4321.
      if (open != std::string::npos) started_pid = static_cast<uint32_t>(std::stoul(status.substr(open + 5)));
    }
    if (done()) return;
    // More work is ready now, so waiting first could block for a wake that does not come.
    if (poll.more_pending) continue;
    ASSERT_TRUE(wakes->wait_for_token());
  }
}

void PlayHarness::run_until_finished() {
  // A job must have been started before; without one this condition stays false and the loop keeps
  // waiting.
  run_until([&] { return service->job && !service->job_active(); });
}

launcher_state::LaunchRequest play_request(std::string environment) {
  launcher_state::LaunchRequest request;
  request.memory_gb = 1;
  request.player_name = "Player";
  request.account_session = std::make_shared<game::accounts::AccountSessionHandle>();
  request.java_path = std::string(kRealJava17);
  request.preferences.download_java = false;
  request.preferences.environment = std::move(environment);
  return request;
}

launcher_state::Instance vanilla_instance(uint64_t id, std::string version) {
  launcher_state::Instance instance;
  instance.id = id;
  instance.name = "Test";
  instance.version = std::move(version);
  return instance;
}

}  // namespace vantor::test
