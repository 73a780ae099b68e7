#pragma once

// The modpack operations the Modpacks page starts on the instance-operation worker: a catalog
// search, loading one pack with its releases, preparing a release for review, and reading a
// pack file from disk. Each reports its result through the launcher state's pack data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "launcher_state/launcher_state.h"

namespace vantor::ui::modpacks {

enum class PackProvider : uint8_t { Modrinth = 0, Ftb = 1 };

inline constexpr uint32_t kPackPageSize = 20;
inline constexpr std::string_view kSearchTextRefused =
    "Search text is too long or contains controls";
inline constexpr std::string_view kFtbUnavailable =
    "The FTB catalog is not available in this version";

// TEST ONLY: where the page's Modrinth requests go. Nothing in the launcher sets it.
void set_modpack_network_test_options(std::optional<game::download::HttpTestOptions> options);

// At most 256 bytes and no control characters (C0, DEL and C1).
bool valid_pack_search_text(std::string_view text);

Status start_modpack_search(launcher_state::LauncherState& state, PackProvider provider,
                            std::string_view query, uint32_t offset);
Status start_load_modpack(launcher_state::LauncherState& state, PackProvider provider,
                          std::string project_id);
Status start_pack_review(launcher_state::LauncherState& state, PackProvider provider,
                         std::string project_id, std::string version_id);
Status start_read_instance_archive(launcher_state::LauncherState& state,
                                   std::filesystem::path path);

}  // namespace vantor::ui::modpacks
