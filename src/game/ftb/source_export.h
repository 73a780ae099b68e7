#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::game::ftb {

// Writes the FTB engine's source archive, built into the program, to a new file and flushes
// it to disk. An existing file is never replaced; a partial file is deleted.
Status export_ftb_engine_source(const std::filesystem::path& path);

}  // namespace vantor::game::ftb
