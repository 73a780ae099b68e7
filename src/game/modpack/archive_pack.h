#pragma once

// game/modpack/: modpack imports: Modrinth packs, archives, receipts and trust; updates in update/.

// An instance archive that the reader verified, turned into a prepared pack: files the archive
// only lists become downloads of the pack index, embedded files become overrides read from
// their ZIP entries.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/instance_archive/records.h"
#include "game/modpack/prepared_pack.h"
#include "game/vantor/embedded_payloads.h"
#include "platform/files.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kArchivePackVersionId = "vantor-1";

// "minecraft", plus "fabric-loader", "forge" or "neoforge" with the loader version.
std::map<std::string, std::string> build_pack_dependencies(const instance_archive::Profile& profile);
Status validate_profile_game_versions(const std::map<std::string, std::string>& dependencies);

// Takes the directory holding the archive copy: removed at once on failure, owned by the
// snapshot on success.
Result<PreparedPack> prepare_archive_pack(platform::TempDir temp_dir, std::filesystem::path archive_path,
                                          instance_archive::Manifest manifest,
                                          const instance_archive::EmbeddedEntryMap& entries, const SharedCancelFlag& cancel);

}  // namespace vantor::game::modpack
