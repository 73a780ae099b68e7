#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::game {

// Writes the FTB engine's source archive, built into the program, to a new file.
Status export_ftb_engine_source(const std::filesystem::path& path);

}  // namespace vantor::game
