#pragma once

// game/norvale_content/: a companion instance's content: listing, imports, changes and receipts.

// Enabling, disabling and removing the items of a companion instance that the user selected.
// A change checks the whole selection and every destination before it renames anything, and
// renames back in reverse order when a later step fails. Removal goes item by item and keeps
// the registry receipts and the mod state list in step with what is gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

inline constexpr std::string_view kDuplicateContentSelection = "Duplicate content selection";
inline constexpr std::string_view kContentDestinationExists = "Content destination already exists";
inline constexpr std::string_view kRestoreAfterFailure = "Restore Norvale content after failure";

Status change_norvale_content_items(const fs::path& data_dir, uint64_t instance_id,
                                    ContentKind kind, const std::vector<fs::path>& paths,
                                    bool enable);
Status remove_norvale_content_items(const fs::path& data_dir, uint64_t instance_id,
                                    ContentKind kind, const std::vector<fs::path>& paths);

// TEST ONLY: runs after the selection was checked, just before an item is deleted.
using RemovalHook = std::function<void(const fs::path& item)>;
void set_removal_hook(RemovalHook hook);

}  // namespace vantor::game::norvale_content
