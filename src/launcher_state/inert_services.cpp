/*
 * Builds a LauncherServices set that does no real work. The backend hands out game services with
 * no versions, no job and an error for any start; the account side holds at most an empty
 * in-memory session; the build check fails whatever it is given. Nothing here starts a thread or
 * calls a waker. The network settings are the exception, since they come from the process-wide
 * object.
 */
#include "launcher_state/inert_services.h"

#include "launcher_state/network_preferences.h"

namespace vantor::launcher_state {

namespace {

class InertGameService final : public GameService {
 public:
  explicit InertGameService(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
  const fs::path& data_dir() const override { return data_dir_; }
  // The waker is dropped uncalled, so nothing may wait for a wake-up after this call.
  void start_version_list_load(UiWaker) override {}
  ServicePoll poll() override { return {}; }
  bool has_game_versions() const override { return false; }
  bool offers_game_version(std::string_view) const override { return false; }
  // Nullopt means unknown, not refused: prepare_instance compares the answer with false, so with
  // this service any loader build passes its check.
  std::optional<bool> offers_loader_build(Loader, std::string_view,
                                          std::string_view) const override {
    return std::nullopt;
  }
  bool job_active() const override { return false; }
  // Null because no job exists; cancel_game_job tests the pointer before raising the flag.
  SharedCancelFlag job_cancel_flag() const override { return nullptr; }
  Status start_install_or_launch(const Instance&, const LaunchRequest&, bool, UiWaker) override {
    return fail("Installing and launching are not available in this build");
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

class MemorySession final : public SignedInSession {};

class InertAccount final : public AccountState {
 public:
  // Without signed_in the session stays null, which start_play answers with an error when a launch
  // is asked for.
  explicit InertAccount(bool signed_in) {
    if (signed_in) session_ = std::make_shared<MemorySession>();
  }
  bool task_running() const override { return false; }
  std::shared_ptr<const SignedInSession> session() const override { return session_; }
  void start_session_restore(game::accounts::SavedAccount, UiWaker) override {}
  AccountOutcome apply_account_outcome(const UiWaker&) override { return {}; }

 private:
  std::shared_ptr<const SignedInSession> session_;
};

class UncheckedBuilds final : public NorvaleBuildCheck {
 public:
  // Fails whatever the build, so create_norvale_instance stops before it copies the workspace or
  // draws an id.
  Status verify_norvale_build_signature(const game::norvale::Build&) override {
    return fail("Companion builds cannot be verified in this build");
  }
};

}  // namespace

LauncherServices inert_launcher_services(InertOptions options) {
  LauncherServices services;
  services.network = process_network_settings();
  services.game_backend = std::make_shared<InertGameBackend>();
  services.account = std::make_unique<InertAccount>(options.signed_in);
  services.norvale = std::make_shared<UncheckedBuilds>();
  return services;
}

}  // namespace vantor::launcher_state
