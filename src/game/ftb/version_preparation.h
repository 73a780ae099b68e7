#pragma once

// One chosen FTB pack version becomes a prepared pack: checked against the public API, its
// manifest normalised by the isolated engine, checked once more here, planned and validated
// as a Modrinth pack marked as FTB's.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/ftb/engine_result.h"
#include "game/modpack/prepared_pack.h"
#include "game/transfers.h"

namespace vantor::game::ftb {

inline constexpr size_t kMaxListedBlockedFiles = 20;

// What the preparation runs of the engine side; tests hand in engine results directly.
struct FtbPrepareServices {
  std::function<Result<std::filesystem::path>(const std::filesystem::path& data_dir,
                                              const CancelFlag& cancel, const ProgressSink& sink)>
      find_java;
  std::function<Result<EngineResult>(const std::filesystem::path& java, std::string_view manifest,
                                     const CancelFlag& cancel)>
      run_engine;
};

// The engine Java search and the engine runner of this build.
FtbPrepareServices default_ftb_prepare_services();

// `test` is for tests and vantor-probe only.
Result<modpack::PreparedPack> prepare_ftb_version(
    std::string_view pack_id, std::string_view version_id, const SharedCancelFlag& cancel,
    const ProgressSink& progress, const std::filesystem::path& data_dir,
    const download::HttpTestOptions& test = {},
    const FtbPrepareServices& services = default_ftb_prepare_services());

}  // namespace vantor::game::ftb
