#pragma once

// game/content_install/: the content index and installs with planning, staging, journal and
// rollback.

// Adoption: files in an instance's content folders that the index does not manage, and that
// Modrinth identifies by their SHA-512, become managed entries. No file is moved or fetched.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/modrinth/client.h"

namespace vantor::game::content_install {

inline constexpr std::string_view kIndexChangedDuringIdentification =
    "Content index changed during identification; refresh and try again.";

// TEST ONLY: runs between identification and taking the lock.
using AdoptionHook = std::function<void()>;
void set_adoption_hook(AdoptionHook hook);

// The number of files adopted.
Result<size_t> adopt_identified_content(modrinth::ModrinthClient& client,
                                        const std::filesystem::path& data_dir, uint64_t instance_id,
                                        ContentKind kind, bool retry_failed);

}  // namespace vantor::game::content_install
