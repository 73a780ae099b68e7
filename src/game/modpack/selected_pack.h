#pragma once

// A pack file the user picked: a Modrinth pack is copied into a fresh temporary directory and
// only the copy is validated and imported; an instance archive goes to its own reader.

#include <filesystem>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "game/norvale/build_trust.h"
#include "game/transfers.h"

namespace vantor::game::modpack {

inline constexpr uint64_t kMaxSelectedPackBytes = 2147483648ull;
inline constexpr size_t kSelectedPackCopyChunk = 64 * 1024;

// Removes the pack copies that inspections ended by a crash left in the temporary folder:
// Modrinth packs and instance archives alike. Best effort.
void remove_stale_pack_copies();

// An instance archive of a companion instance is trusted only when its build verifies
// against `keys`.
Result<PreparedPack> inspect_selected_modpack(
    const std::filesystem::path& path, const SharedCancelFlag& cancel, const ProgressSink& progress,
    const norvale::TrustKeys& keys = norvale::built_in_trust_keys());

}  // namespace vantor::game::modpack
