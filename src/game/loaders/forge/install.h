#pragma once

// Installs a Forge or NeoForge build by running the loader's own official installer over the
// data directory, which is given the layout the installer expects, and checks what it made:
// the generated loader profile and the files below libraries/ that the profile depends on.
// The launcher does none of the installer's work itself.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/loaders/loader_services.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"
#include "launcher_state/store/workspace_records.h"
#include "records/json_value.h"

namespace vantor::game::loaders::forge {

// Each metadata entry read from an installer JAR.
inline constexpr uint64_t kMaxInstallerMetadataBytes = 8ull * 1024 * 1024;
// The key of the generated profile that lists the files a later check must find again.
inline constexpr std::string_view kRuntimeArtifactsKey = "_vantorRuntimeArtifacts";
// What a missing launcher_profiles.json becomes: exactly these bytes.
inline constexpr std::string_view kLauncherProfilesStub = R"({"profiles":{}})";

// Downloads the instance's installer (checked against the SHA-1 the loader's Maven repository
// publishes beside it) into loader-installers/, checks its metadata, runs it headless with the
// instance's installer.log and returns the profile it generated, with the runtime artifacts
// added under `_vantorRuntimeArtifacts`. The base version must be the instance's release.
Result<records::JsonValue> install_forge_family(const download::DownloadClient& client,
                                                const std::filesystem::path& data_dir,
                                                const launcher_state::Instance& instance,
                                                const minecraft::Version& base_version,
                                                const std::filesystem::path& java,
                                                const ProgressSink& sink,
                                                const LoaderServices& services = {});

// The expected installer digest from a ".sha1" companion: the digest alone, or followed by the
// installer's file name with or without leading '*'. Lower case.
Result<std::string> parse_installer_sha1_sidecar(std::string_view body,
                                                 std::string_view installer_file_name);

// versions/<mc>/<mc>.json and .jar as copies of the release's version.json and client.jar,
// and launcher_profiles.json when it is missing.
Status prepare_installer_workspace(const std::filesystem::path& data_dir,
                                   std::string_view minecraft);

// Replaces `alias` with a copy of `source` through a temporary file beside it, by rename.
Status copy_installer_alias(const std::filesystem::path& source,
                            const std::filesystem::path& alias);

// An installer JAR opened for reading its metadata; it is never extracted.
class InstallerArchive {
 public:
  // The file's own I/O error as is; an unreadable archive under "Read verified installer JAR".
  static Result<InstallerArchive> open(const std::filesystem::path& path);
  InstallerArchive(InstallerArchive&&) noexcept;
  InstallerArchive& operator=(InstallerArchive&&) noexcept;
  ~InstallerArchive();

  struct State;

 private:
  explicit InstallerArchive(std::unique_ptr<State> state);
  friend Result<records::JsonValue> read_installer_json_entry(const InstallerArchive&,
                                                              std::string_view);
  std::unique_ptr<State> state_;
};

// One entry of the archive by its exact name, read as one JSON document of at most 8 MiB.
Result<records::JsonValue> read_installer_json_entry(const InstallerArchive& archive,
                                                     std::string_view entry_name);

// Checks an installer's install profile against the installer's own version.json (before the
// run) or the generated profile (after it); returns the profile id.
Result<std::string> validate_installer_profile(const records::JsonValue& install_profile,
                                               const records::JsonValue& document,
                                               std::string_view minecraft);

// group:artifact:version[:classifier][@extension] as a path relative to libraries/.
Result<std::string> maven_runtime_path(std::string_view coordinate);

// The file must be a non-empty regular file that, with every link resolved, lies inside
// libraries/.
Status check_installer_runtime_artifact(const std::filesystem::path& data_dir,
                                        std::string_view relative_path);

// Sets the generated profile's `_vantorRuntimeArtifacts` from the install profile: the
// patched client and its extra data that the installer generated, and the universal library.
Status collect_runtime_artifacts(const std::filesystem::path& data_dir,
                                 const launcher_state::Instance& instance,
                                 const records::JsonValue& install_profile,
                                 records::JsonValue& generated_profile,
                                 const LoaderServices& services = {});

}  // namespace vantor::game::loaders::forge
