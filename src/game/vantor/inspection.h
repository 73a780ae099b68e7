#pragma once

// Reading a chosen .vantor file: it is copied into a private temporary directory, and only the
// copy is checked entry by entry, its index validated and every embedded file hashed against
// the index before the modpack code turns it into a prepared pack.

#include <filesystem>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "game/norvale/build_trust.h"
#include "game/transfers.h"
#include "game/vantor/embedded_payloads.h"

namespace vantor::game::instance_archive {

inline constexpr std::string_view kInspectionTempPrefix = "vantor-instance-";
inline constexpr std::string_view kInspectionCopyName = "instance.vantor";
inline constexpr size_t kInspectionChunkBytes = 64 * 1024;

// Reads the chosen file, never writes it. A companion instance's build must verify against
// `keys`.
Result<modpack::PreparedPack> inspect_instance_archive(
    const std::filesystem::path& chosen, const SharedCancelFlag& cancel,
    const ProgressSink& progress, const norvale::TrustKeys& keys = norvale::built_in_trust_keys());

}  // namespace vantor::game::instance_archive
