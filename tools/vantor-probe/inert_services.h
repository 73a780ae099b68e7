#pragma once

// Neighbours of the launcher state for probe commands that drive it without a game service
// or an account, and an account side that holds a session only in memory.

#include <memory>
#include <optional>
#include <string_view>

#include "launcher_state/launcher_state.h"
#include "launcher_state/store/network_preferences.h"

namespace vantor::probe {

using namespace vantor::launcher_state;

// Commands about the workspace alone run the controller with inert neighbours: a service
// that offers nothing and never installs, and an account side that is signed out.
class InertGameService final : public GameService {
 public:
  explicit InertGameService(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
  const fs::path& data_dir() const override { return data_dir_; }
  void start_version_list_load(UiWaker) override {}
  ServicePoll poll() override { return {}; }
  bool has_game_versions() const override { return false; }
  bool offers_game_version(std::string_view) const override { return false; }
  std::optional<bool> offers_loader_build(Loader, std::string_view,
                                          std::string_view) const override {
    return std::nullopt;
  }
  bool job_active() const override { return false; }
  SharedCancelFlag job_cancel_flag() const override { return nullptr; }
  Status start_install_or_launch(const Instance&, const LaunchRequest&, bool, UiWaker) override {
    return fail("The probe cannot install or launch");
  }

 private:
  fs::path data_dir_;
};

class InertGameBackend final : public GameBackend {
 public:
  Result<std::unique_ptr<GameService>> new_game_service(const fs::path& data_dir) override {
    return std::make_unique<InertGameService>(data_dir);
  }
};

// Signed out, or (for checks of the signed-in paths) holding an empty session that exists
// only in memory and that no account service would renew.
class InertAccount final : public AccountState {
 public:
  explicit InertAccount(bool signed_in = false)
      : session_(signed_in ? std::make_shared<game::accounts::AccountSessionHandle>() : nullptr) {}
  bool task_running() const override { return false; }
  game::accounts::SharedAccountSession session() const override { return session_; }
  void start_session_restore(game::accounts::SavedAccount, UiWaker) override {}
  AccountOutcome apply_account_outcome(const UiWaker&) override { return {}; }

 private:
  game::accounts::SharedAccountSession session_;
};

class UncheckedBuilds final : public NorvaleBuildCheck {
 public:
  Status verify_norvale_build_signature(const game::norvale::Build&) override {
    return fail("The probe cannot verify companion builds");
  }
};

// The launcher state of a run over the inert neighbours.
inline std::unique_ptr<LauncherState> start_inert_state(UiWaker waker) {
  LauncherServices services;
  services.network = process_network_settings();
  services.game_backend = std::make_shared<InertGameBackend>();
  services.account = std::make_unique<InertAccount>();
  services.norvale = std::make_shared<UncheckedBuilds>();
  return start_launcher_state(std::move(waker), std::move(services));
}

}  // namespace vantor::probe
