#pragma once

// Doubles for a launcher window over a real Session: a game service whose job, catalogues
// and readiness the caller sets, and an account side with every state in plain fields.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher_state/launcher_state.h"

namespace vantor::ui::doubles {

namespace ls = launcher_state;

class PageGameService final : public ls::GameService {
 public:
  explicit PageGameService(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& data_dir() const override { return dir_; }
  void start_version_list_load(UiWaker) override {}
  ls::ServicePoll poll() override { return {}; }
  // Derived from `versions` alone; `version_state` is set separately, so a test must keep the two
  // consistent.
  bool has_game_versions() const override { return !versions.empty(); }
  // Accepts every version, including ones absent from `versions`.
  bool offers_game_version(std::string_view) const override { return true; }
  std::optional<bool> offers_loader_build(ls::Loader, std::string_view,
                                          std::string_view) const override {
    // Neither yes nor no, whatever `loader_builds` holds.
    return std::nullopt;
  }
  // A job may be set but inactive; current_job() still returns it then.
  bool job_active() const override { return current && current->active(); }
  SharedCancelFlag job_cancel_flag() const override { return current ? current->cancel : nullptr; }
  Status start_install_or_launch(const ls::Instance& instance, const ls::LaunchRequest&,
                                 bool launch, UiWaker) override {
    // Only records the request and reports success: launching instance 3 appends {3, true}.
    // `current` stays as it was, so a test that needs a running job sets it itself.
    plays.emplace_back(instance.id, launch);
    return {};
  }
  std::optional<ls::GameJobView> current_job() const override { return current; }
  std::vector<std::string> game_version_ids() const override { return versions; }
  std::optional<std::vector<std::string>> loader_versions(ls::Loader,
                                                          std::string_view) const override {
    // The same list for every loader and version; unset means no list, which differs from an empty
    // one.
    return loader_builds;
  }
  CatalogState version_list_state() const override { return version_state; }
  std::optional<CatalogState> loader_versions_state(ls::Loader loader,
                                                    std::string_view version) const override {
    // The key needs an owned string, hence the copy of `version`. An entry for the exact pair wins
    // even when `loader_state` is set; with neither, the result is nullopt.
    if (auto it = loader_states.find({loader, std::string(version)}); it != loader_states.end())
      return it->second;
    return loader_state;
  }
  std::vector<game::norvale::Build> norvale_builds() const override { return builds; }
  CatalogState norvale_builds_state() const override { return builds_state; }
  void load_version_list(UiWaker) override { ++version_loads; }
  void load_loader_versions(ls::Loader loader, std::string_view version, UiWaker) override {
    loader_loads.emplace_back(loader, version);
  }
  void ensure_loader_versions(ls::Loader loader, std::string_view version, UiWaker) override {
    // Kept apart from `loader_loads` so a test can tell which call was made; repeated requests are
    // each recorded.
    loader_requests.emplace_back(loader, version);
  }
  // One entry per call, holding its force flag: {false, true} means two loads, the second forced.
  void load_norvale_builds(UiWaker, bool force) override { build_loads.push_back(force); }
  std::optional<ls::InstallationInfo> request_readiness_check(const ls::Instance&,
                                                              UiWaker) override {
    // Three answers: unset gives no result yet, while false gives a result that says not ready.
    if (!ready) return std::nullopt;
    return ls::InstallationInfo{*ready, std::nullopt};
  }

  std::optional<ls::GameJobView> current;
  std::vector<std::string> versions;
  CatalogState version_state;
  std::optional<std::vector<std::string>> loader_builds;
  std::optional<CatalogState> loader_state;
  // Entries of single (loader, version) pairs; other pairs answer `loader_state`.
  std::map<std::pair<ls::Loader, std::string>, CatalogState> loader_states;
  std::vector<game::norvale::Build> builds;
  CatalogState builds_state;
  // What the form asked for.
  int version_loads = 0;
  std::vector<std::pair<ls::Loader, std::string>> loader_loads, loader_requests;
  std::vector<bool> build_loads;
  std::optional<bool> ready;
  std::vector<std::pair<ls::InstanceId, bool>> plays;

 private:
  std::filesystem::path dir_;
};

class PageBackend final : public ls::GameBackend {
 public:
  Result<std::unique_ptr<ls::GameService>> new_game_service(
      const std::filesystem::path& dir) override {
    auto service = std::make_unique<PageGameService>(dir);
    // Taken before ownership moves to the caller. It dangles once that owner destroys the service,
    // and a second call replaces it.
    last = service.get();
    return service;
  }
  PageGameService* last = nullptr;
};

class PageAccount final : public ls::AccountState {
 public:
  bool task_running() const override { return task; }
  game::accounts::SharedAccountSession session() const override { return live; }
  void start_session_restore(game::accounts::SavedAccount, UiWaker) override {}
  // An empty outcome, and restoring does nothing, so the account changes only when a test writes
  // the fields below.
  ls::AccountOutcome apply_account_outcome(const UiWaker&) override { return {}; }
  bool browser_sign_in_pending() const override { return pending; }
  std::optional<std::string> account_error() const override { return error; }
  std::optional<std::string> account_notice() const override { return notice; }
  std::optional<std::string> sign_in_address() const override { return address; }
  bool task = false;
  bool pending = false;
  game::accounts::SharedAccountSession live;
  std::optional<std::string> error, notice, address;
};

class LiveSession final : public game::accounts::AccountSessionHandle {};

class OpenNetwork final : public ls::NetworkSettingsService {
 public:
  Status validate_proxy_url(const ls::Preferences&) override { return {}; }
};

class AnyBuild final : public ls::NorvaleBuildCheck {
 public:
  // Succeeds without reading the build, so tests can use builds that carry no real signature.
  Status verify_norvale_build_signature(const game::norvale::Build&) override { return {}; }
};

// Sets just these four fields; the rest keep their defaults. Ids are not checked for duplicates,
// so the caller picks distinct ones.
inline ls::Instance instance(ls::InstanceId id, std::string name, std::string version,
                             ls::Loader loader = ls::Loader::Vanilla) {
  ls::Instance out;
  out.id = id;
  out.name = std::move(name);
  out.version = std::move(version);
  out.loader = loader;
  return out;
}

}  // namespace vantor::ui::doubles
