#pragma once

// The files of one pinned release that the companion client's preparation reads, taken from
// the shared game files and fetched only where missing.

#include <filesystem>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/game_services.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"

namespace vantor::game::minecraft {

// The client jar to use: the shared one when intact, else one fetched into the input cache.
Result<std::filesystem::path> prepare_norvale_input_cache(
    const download::DownloadClient& client, const std::filesystem::path& data_dir,
    const std::filesystem::path& version_document, const Release& release,
    const std::filesystem::path& assets_dir, const ProgressSink& sink,
    const GameServices& services = {});

}  // namespace vantor::game::minecraft
