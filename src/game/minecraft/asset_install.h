#pragma once

// Makes every object an asset index names present and verified in the shared object store,
// downloading what is missing on up to eight threads.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/game_services.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"

namespace vantor::game::minecraft {

// Fixed: many small files stay in flight whatever the download preference says.
inline constexpr size_t kAssetWorkers = 8;

// Every distinct hash once. With a second root, each object is also placed there (a hard link
// to the store's file, else a copy). Returns only after every worker has ended.
Status install_assets(const download::DownloadClient& client, const std::filesystem::path& data_dir,
                      const std::map<std::string, AssetObject>& objects,
                      const std::optional<std::filesystem::path>& second_root,
                      const ProgressSink& sink, const GameServices& services = {});

}  // namespace vantor::game::minecraft
