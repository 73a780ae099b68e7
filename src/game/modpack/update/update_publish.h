#pragma once

// Publishing an update plan into a live instance, one entry at a time, with a backup of every
// file it moves away and a journal that lets a failure put the instance back as it was. The
// journal is also kept on disk in the update directory, every entry's intention flushed before
// the first is touched, so an update killed while publishing is walked back by the next update
// of the instance from what the files then show.

#include <cstdint>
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

inline constexpr std::string_view kPackUpdateJournalFileName = "journal.json";
inline constexpr std::string_view kPackUpdateJournalTempPrefix = ".journal-";
inline constexpr std::string_view kPackUpdateBackupPrefix = "backup-";
inline constexpr uint32_t kPackUpdateJournalSchema = 1;
// Two steps per file of the largest receipt, each well under a kilobyte and a half; anything
// larger is not a journal of ours.
inline constexpr uint64_t kMaxPackUpdateJournalBytes = 64ull * 1024 * 1024;

struct PlanEntry {
  std::optional<FileDigest> expected;  // none: the target must be absent
  // The staged file to put at the target; none: the target is only removed.
  std::optional<std::pair<std::filesystem::path, FileDigest>> replacement;
  // The expected target as it was hashed, where that is sure to show a later change: a target
  // still showing it holds `expected` without being read again.
  std::optional<FileStamp> stamp = std::nullopt;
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

// One plan entry as it is about to be published: written before any entry is touched, so every
// part is an intention that a crash may have cut short or never begun. Paths are relative to the
// instance directory (the backup's to the update directory), so a damaged journal cannot name a
// file anywhere else.
struct PackUpdateJournalStep {
  std::string target;                  // the plan key
  std::optional<FileDigest> expected;  // what the target held; none: it was absent
  std::optional<std::string> backup;   // "backup-<n>", exactly when a file was expected
  std::optional<FileDigest> published;
  std::vector<std::string> created_dirs;  // parents about to be made, outermost first
  friend bool operator==(const PackUpdateJournalStep&, const PackUpdateJournalStep&) = default;
};

struct PackUpdateJournal {
  uint32_t schema = kPackUpdateJournalSchema;
  std::vector<PackUpdateJournalStep> steps;
  friend bool operator==(const PackUpdateJournal&, const PackUpdateJournal&) = default;
};

// Replaces the journal in the update directory, not flushed: the publish flushes it together
// with the staged files it names, before the first step it announces is taken.
Status write_pack_update_journal(const std::filesystem::path& update_dir,
                                 const PackUpdateJournal& journal);
// The journal of an update directory, every step checked; none when it has none.
Result<std::optional<PackUpdateJournal>> read_pack_update_journal(
    const std::filesystem::path& update_dir);

// Finishes, under the instance's content lock, what updates that died left behind: every
// update directory that no running process holds is walked back from its journal and removed
// (one without a journal never began publishing). A directory whose journal cannot be read or
// trusted, or whose files cannot all be put back, is kept and named in the error, and nothing
// of the instance is touched for a journal that is refused.
Status recover_interrupted_pack_updates(const std::filesystem::path& instance_dir);

// Stops at the first failure; the journal then holds every change made so far. The staged
// replacements need not be flushed: one flush of the volume makes them durable together with
// the journal before any target changes; a flush of each changed folder then makes the
// published names durable.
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
