/*
 * Adapts the launcher_update functions to the interfaces that the update panel and the setup
 * window use. ManagedUpdates flattens an offer into an AvailableUpdate when it fetches and
 * rebuilds the offer from it when it downloads, so nothing about the offer is kept between the two
 * calls. PerUserSetup is stateless and converts between the two layout types in the same way.
 */
#include "ui/model/launcher_update_service.h"

#include "launcher_update/installation.h"
#include "launcher_update/managed_session.h"

namespace vantor::ui {

namespace {

namespace lu = launcher_update;

// The panel hands its worker's flag by reference; the blocking call it lends it to ends before
// the flag does, so a non-owning handle is enough.
SharedCancelFlag borrowed_flag(const CancelFlag& cancel) {
  // The empty owner makes this a handle that points at the flag but never deletes it, however
  // often it is copied.
  return SharedCancelFlag(SharedCancelFlag(), const_cast<CancelFlag*>(&cancel));
}

class ManagedUpdates final : public LauncherUpdateService {
 public:
  ManagedUpdates(lu::LauncherInstallation installation, std::filesystem::path session_dir,
                 SelfUpdateSource source)
      : installation_(std::move(installation)),
        session_dir_(std::move(session_dir)),
        source_(std::move(source)) {
    // Filling an empty client here lets both operations call source_.client without testing it.
    // The cancel flag is an argument, so each operation's client gets the flag of its own call.
    if (!source_.client)
      source_.client = [](SharedCancelFlag cancel) {
        return game::download::shared_http_client(std::move(cancel));
      };
  }

  Result<std::optional<AvailableUpdate>> fetch_launcher_update(const CancelFlag& cancel) override {
    SharedCancelFlag flag = borrowed_flag(cancel);
    VANTOR_TRY(auto offer, lu::fetch_launcher_update(
                               source_.feed, [&] { return source_.client(flag); },
                               source_.own_version));
    // No offer is a successful answer; a failed fetch has already returned its error through
    // VANTOR_TRY.
    if (!offer) return std::nullopt;
    return AvailableUpdate{offer->release.version, offer->release.payload.sha256,
                           offer->release.payload.size, offer->url};
  }

  Status download_launcher_update(const AvailableUpdate& update, const CancelFlag& cancel,
                                  const UpdateProgress& progress) override {
    SharedCancelFlag flag = borrowed_flag(cancel);
    // The hash and size go back into the payload, so the download is given the same values the
    // fetch reported.
    const lu::UpdateOffer offer{lu::Release{update.version, lu::Payload{update.sha256, update.size}},
                                update.url};
    auto sink = [&](game::ProgressEvent event) {
      // Stage events are dropped and other kinds pass on their counts. An empty progress function
      // is allowed.
      if (progress && event.kind != game::kProgressStage) progress(event.done, event.total);
    };
    return lu::download_launcher_update(
        installation_, offer, [&] { return source_.client(flag); }, sink);
  }

  Status request_launcher_restart() override { return lu::request_launcher_restart(session_dir_); }

 private:
  lu::LauncherInstallation installation_;
  std::filesystem::path session_dir_;
  SelfUpdateSource source_;
};

class PerUserSetup final : public LauncherSetupService {
 public:
  Result<InstallationLayout> locate_launcher_installation() override {
    VANTOR_TRY(lu::LauncherInstallation installation, lu::locate_launcher_installation());
    // These two paths are all that reaches the later calls, which build a LauncherInstallation
    // from them again.
    return InstallationLayout{installation.dir, installation.executable};
  }
  Status install_launcher_per_user(const InstallationLayout& layout) override {
    return lu::install_launcher_per_user(lu::LauncherInstallation{layout.directory, layout.executable});
  }
  Status open_launcher_executable(const InstallationLayout& layout) override {
    return lu::open_launcher_executable(lu::LauncherInstallation{layout.directory, layout.executable});
  }
};

}  // namespace

std::shared_ptr<LauncherSetupService> per_user_setup_service() {
  return std::make_shared<PerUserSetup>();
}

std::shared_ptr<LauncherUpdateService> managed_update_service(
    launcher_update::LauncherInstallation installation, std::filesystem::path session_dir,
    SelfUpdateSource source) {
  return std::make_shared<ManagedUpdates>(std::move(installation), std::move(session_dir),
                                          std::move(source));
}

std::shared_ptr<LauncherUpdateService> managed_update_service_for(
    const std::filesystem::path& session_dir) {
  auto installation = lu::locate_launcher_installation();
  // The caller gets a service here rather than null, so a controller built on it still reports
  // managed() and shows the location error when a check fails.
  if (!installation) return unavailable_update_service(installation.error().full_text());
  // The omitted source takes its defaults: the built-in feed, this build's version and an empty
  // client, which the constructor replaces with the shared one.
  return managed_update_service(std::move(*installation), session_dir);
}

}  // namespace vantor::ui
