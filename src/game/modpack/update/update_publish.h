#pragma once

// Publishing an update plan into a live instance, one entry at a time, with a backup of every
// file it moves away and a journal that lets a failure put the instance back as it was.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/update/update_paths.h"
#include "game/transfers.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kApplyingPackRelease = "Applying modpack release";
inline constexpr std::string_view kPackUpdateRolledBack = "Modpack update rolled back";
inline constexpr std::string_view kPackFilesNotRestored =
    "Some pack files could not be restored without overwriting other changes";

struct PlanEntry {
  std::optional<FileDigest> expected;  // none: the target must be absent
  // The staged file to put at the target; none: the target is only removed.
  std::optional<std::pair<std::filesystem::path, FileDigest>> replacement;
  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};
// Keyed by the instance-relative path; byte order puts content-index.json first and
// pack-receipt.json after every game/ file, so the receipt changes last.
using UpdatePlan = std::map<std::string, PlanEntry>;

struct JournalEntry {
  std::filesystem::path target;
  std::optional<std::filesystem::path> backup;
  std::optional<FileDigest> published;
  // Parents made for the target, outermost first; a rollback removes those left empty.
  std::vector<std::filesystem::path> created_dirs;
};

// Stops at the first failure; the journal then holds every change made so far.
Status publish_update_plan(const UpdatePlan& plan, const CancelFlag& cancel,
                           const std::filesystem::path& instance_dir,
                           const std::filesystem::path& update_dir,
                           std::vector<JournalEntry>& journal, const ProgressSink& progress);
// Never removes a file that no longer holds what was published.
Status restore_journal_entry(const JournalEntry& entry, const CancelFlag& cancel);
// Undoes the journal from its end and returns the error the update ends with: the publish
// error under "Modpack update rolled back", or, when some entry could not be restored, under
// the rollback-failure text naming the update directory, which is then left in place.
ErrorChain roll_back_update(const std::vector<JournalEntry>& journal,
                            const std::filesystem::path& update_dir, ErrorChain publish_error,
                            bool& update_dir_kept);

}  // namespace vantor::game::modpack
