#pragma once

// The three planners of the content pages: a selection of versions, the available updates of
// managed content, and a plan of chosen updates. None of them writes content or the index.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error_chain.h"
#include "game/content_install/index.h"
#include "game/content_install/install_plan.h"
#include "game/modrinth/client.h"

namespace vantor::game::content_install {

struct ContentUpdate {
  InstalledContent entry;  // `enabled` as the file is found on disk
  modrinth::Version candidate;
};

Result<ContentInstallPlan> check_version_selection(modrinth::ModrinthClient& client,
                                                   const std::filesystem::path& data_dir,
                                                   uint64_t instance_id, ContentKind kind,
                                                   const ContentProfile& profile,
                                                   const std::vector<modrinth::Version>& selected,
                                                   bool include_optional);

Result<std::vector<ContentUpdate>> find_content_updates(modrinth::ModrinthClient& client,
                                                        const std::filesystem::path& data_dir,
                                                        uint64_t instance_id,
                                                        const ContentProfile& profile,
                                                        ContentKind kind);

Result<ContentInstallPlan> plan_content_updates(modrinth::ModrinthClient& client,
                                                const std::filesystem::path& data_dir,
                                                uint64_t instance_id, const ContentProfile& profile,
                                                ContentKind kind,
                                                const std::vector<ContentUpdate>& selected);

}  // namespace vantor::game::content_install
