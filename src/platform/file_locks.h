#pragma once

#include <filesystem>
#include <optional>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// Opens (creating, never truncating) and locks the whole file exclusively without waiting.
// None when another open file holds the lock; the lock lasts as long as the descriptor.
Result<std::optional<UniqueFd>> try_lock_whole_file(const std::filesystem::path& path);

}  // namespace vantor::platform
