#pragma once

#include <cstddef>
#include <span>

namespace vantor::game::ftb {

// The program's own data for the FTB manifest engine, built from java/ftb-engine at build
// time. They are written out unchanged.

// ZIP, stored entries: the compiled engine classes.
std::span<const std::byte> built_in_engine_jar();
// The Gson library JAR the engine runs against.
std::span<const std::byte> built_in_gson_jar();
// ZIP, stored entries: the engine's complete corresponding source, with SHA256SUMS.
std::span<const std::byte> built_in_engine_source_archive();

}  // namespace vantor::game::ftb
