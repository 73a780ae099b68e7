/*
 * Stands in for the companion client where it cannot be used. Fetching builds, preparing the
 * client and starting a bridge return one fixed error and touch nothing, so a caller meets an
 * ordinary failure rather than a null launcher. Readiness is still answered for real, from the
 * instance's files.
 */
#include "game/service/launch_session.h"

#include "game/norvale/readiness.h"

namespace vantor::game::service {

namespace {

class UnavailableNorvale final : public NorvaleLauncher {
 public:
  Result<std::vector<norvale::Build>> fetch_official_norvale_builds(const download::DownloadClient&,
                                                                    const fs::path&) override {
    return fail(std::string(kNorvaleUnavailable));
  }
  Result<NorvaleClient> launch_norvale_client(const fs::path&, const launcher_state::Instance&,
                                              const launcher_state::LaunchRequest&,
                                              const SharedCancelFlag&, const ProgressSink&,
                                              bool) override {
    return fail(std::string(kNorvaleUnavailable));
  }
  Result<std::unique_ptr<RelayBridge>> start_relay_bridge() override {
    return fail(std::string(kNorvaleUnavailable));
  }
  // Readiness reads only files, so the answer need not wait for the launch road.
  bool norvale_installation_ready(const fs::path& data_dir,
                                  const launcher_state::Instance& instance) override {
    return norvale::check_norvale_installation_ready(data_dir, instance);
  }
};

}  // namespace

// The object has no fields, so nothing is shared between the launchers that separate calls return,
// and the caller's pointer decides how long it lives.
std::shared_ptr<NorvaleLauncher> unavailable_norvale_launcher() {
  return std::make_shared<UnavailableNorvale>();
}

}  // namespace vantor::game::service
