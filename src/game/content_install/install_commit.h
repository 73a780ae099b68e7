#pragma once

// Makes a staged install live as one transaction: verifies that nothing changed while files
// downloaded, moves replaced managed files into the staging directory, publishes the new files
// without overwriting anything, then saves the index. Every move is journalled first, so a
// failure can be walked back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_install/index.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/staging.h"
#include "game/content_install/storage.h"

namespace vantor::game::content_install {

inline constexpr size_t kMaxIconUrlBytes = 4096;

struct InstallJournalEntry {
  std::optional<std::filesystem::path> published;  // set once the new file is in place
  std::optional<std::filesystem::path> former;     // where the replaced managed file was
  std::optional<std::filesystem::path> backup;     // where that file was moved
};
using InstallJournal = std::vector<InstallJournalEntry>;

struct InstallReport {
  std::vector<std::string> file_names;  // placed or found in place, in plan order
  std::vector<std::string> warnings;
  uint64_t new_count = 0;
  uint64_t updated_count = 0;
  uint64_t unchanged_count = 0;
  uint64_t total_bytes = 0;
};

// The index entry an install records for a staged item.
InstalledContent entry_for_staged(const StagedContent& staged);
// The icon address as stored: normalised, or none when it breaks the rules.
std::optional<std::string> storable_icon_url(const std::optional<std::string>& icon_url);

// `index` is the index as read under the lock; on success it is the saved new index.
Status commit_install(const std::filesystem::path& storage, const ContentIndex& snapshot,
                      const std::vector<StagedContent>& staged,
                      const std::filesystem::path& staging_dir, InstallJournal& journal,
                      ContentIndex& index, InstallReport& report);

// Walks the journal backwards; every step that fails is named in the error.
Status roll_back_install(const InstallJournal& journal);

}  // namespace vantor::game::content_install
