#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// Opens (creating, never truncating) and locks the whole file exclusively without waiting.
// None when another open file holds the lock; the lock lasts as long as the descriptor.
Result<std::optional<UniqueFd>> try_lock_whole_file(const std::filesystem::path& path);

// A temporary whose name must keep an extension (a reader goes by it): created exclusively as
// dir/<prefix><6 random characters>.<extension>, open for reading and writing and locked as
// TempFile is. The lock lasts as long as `fd`; its owner removes the file before closing it,
// so no sweeper ever finds it unheld.
struct LockedTempFile {
  std::filesystem::path path;
  UniqueFd fd;
};
Result<LockedTempFile> create_locked_temp_file(const std::filesystem::path& dir,
                                               std::string_view prefix, std::string_view extension);
// remove_stale_temporaries for such files: names <prefix><6 characters>.<any extension>.
void remove_stale_temp_files_with_extension(const std::filesystem::path& dir,
                                            std::string_view prefix,
                                            const StaleTemporaryCheck& before_removal = {});

}  // namespace vantor::platform
