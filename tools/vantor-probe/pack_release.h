#pragma once

// A catalog release prepared as the launcher prepares it, for the pack commands that import or
// update from one.

#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/prepared_pack.h"

namespace vantor::probe {

// An FTB release; with `java` the engine runs on that Java, else the engine's Java is searched
// in `data_dir`, or without one in VANTOR_DATA_DIR.
Result<game::modpack::PreparedPack> prepare_ftb_release(
    const std::string& pack, const std::string& version, const std::optional<std::string>& java,
    const game::download::HttpTestOptions& test, const SharedCancelFlag& cancel,
    const std::optional<std::string>& data_dir = std::nullopt);

}  // namespace vantor::probe
