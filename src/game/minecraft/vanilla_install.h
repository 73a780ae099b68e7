#pragma once

// Installs one release without a loader for one instance: version document, client jar,
// libraries, assets, logging configuration, natives, and the receipt that a later start checks
// without the network.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/game_services.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/platform_rules.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"

namespace vantor::game::minecraft {

inline constexpr std::string_view kInstalledReceiptName = "vanilla-installed.json";
inline constexpr uint32_t kInstalledReceiptSchema = 1;
// The empty sub-directories every natives directory gets, for libraries that unpack into it.
inline constexpr std::string_view kNativeSubdirectories[] = {"java", "jna", "lwjgl", "netty"};
inline constexpr std::string_view kNativesStagingPrefix = ".natives-";

// The installed game of one instance, from an installation or a successful check.
struct GameInstallation {
  std::string base_version;
  std::filesystem::path game_dir;
  Version version;
  std::filesystem::path data_dir;
  std::filesystem::path natives_dir;
  // The libraries in document order, then the client jar.
  std::vector<std::filesystem::path> classpath;
  uint32_t java_major = 0;
  bool overlay = false;
  friend bool operator==(const GameInstallation&, const GameInstallation&) = default;
};

Result<GameInstallation> install_vanilla(const download::DownloadClient& client,
                                         const std::filesystem::path& data_dir,
                                         const Release& release, uint64_t instance_id,
                                         const ProgressSink& sink,
                                         const GameServices& services = {});

Status download_artifact(const download::DownloadClient& client, const Artifact& artifact,
                         const std::filesystem::path& destination, const ProgressSink& sink);
Status download_libraries(const download::DownloadClient& client,
                          const std::vector<LibraryDownload>& downloads, const ProgressSink& sink);
// Downloads the document's asset index to `destination` and reads it.
Result<AssetObjects> fetch_asset_index(const download::DownloadClient& client,
                                       const Version& version,
                                       const std::filesystem::path& destination,
                                       const ProgressSink& sink);
Status write_installed_receipt(const std::filesystem::path& path, const InstalledReceipt& receipt);

// Java joins the class path with ':' on this platform, so no entry may hold one.
Status check_classpath_entries(const std::vector<std::filesystem::path>& entries);

Result<GameInstallation> make_game_installation(const std::filesystem::path& data_dir,
                                                uint64_t instance_id, const Version& version,
                                                const std::filesystem::path& natives_dir,
                                                std::vector<std::filesystem::path> classpath);

}  // namespace vantor::game::minecraft
