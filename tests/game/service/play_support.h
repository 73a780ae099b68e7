#pragma once

// What the game-service tests share: the game stand-in compiled from tests/fixtures, a
// session double, and a loop that drives the service the way the UI thread does.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ui_waker.h"
#include "game/service/game_service.h"
#include "support/fake_game_mirror.h"
#include "support/play_stand_in.h"

namespace vantor::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kTestLocalToken =
    "vantor_local_0123456789abcdef0123456789abcdef0123456789abcdef";

// Hands out the jars above and a fixed session; counts what it was asked.
class SessionDouble final : public game::service::LaunchSessionProvider {
 public:
  Result<game::minecraft::AuthAgentFiles> ensure_authlib_injector(
      const game::download::DownloadClient&, const fs::path&, const game::ProgressSink&) override;
  Result<game::service::LaunchSession> refresh_account_session(
      const game::accounts::SharedAccountSession&) override;

  std::optional<std::string> warning;
  std::optional<std::string> refusal;
  std::atomic<int> refreshes{0};
  // Set while a handed-out session's server handle is alive.
  std::shared_ptr<std::atomic<int>> live_servers = std::make_shared<std::atomic<int>>(0);
};

// The service on a data directory, the mirror reached through the test CA.
struct PlayHarness {
  explicit PlayHarness(const fs::path& data_dir, FakeGameMirror& mirror,
                       std::shared_ptr<game::service::NorvaleLauncher> norvale = nullptr);
  ~PlayHarness();

  // Polls on every wake until `done` holds after a poll.
  void run_until(const std::function<bool()>& done);
  // Until the job has finished; the outcome's message.
  void run_until_finished();
  // Every progress label the service received, in order, and the statuses seen.
  std::vector<std::string> labels;
  std::vector<std::string> statuses;
  std::optional<uint32_t> started_pid;
  // The records the jobs found behind their instances' receipts.
  std::vector<launcher_state::InstanceRecordFix> record_fixes;

  std::shared_ptr<UiWakeSource> wakes;
  std::shared_ptr<SessionDouble> sessions;
  std::unique_ptr<game::service::GameService> service;
};

launcher_state::LaunchRequest play_request(std::string environment = {});
launcher_state::Instance vanilla_instance(uint64_t id, std::string version);

}  // namespace vantor::test
