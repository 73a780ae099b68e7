#pragma once

// The content commit's journal on disk. Before each step the commit writes what it is about to
// do into its staging directory and flushes it, so an install killed in the middle of its
// commit leaves enough behind for the next content operation on the instance to walk it back:
// put the replaced files back, take the half-published ones away, remove the staging.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::game::content_install {

inline constexpr std::string_view kBackupPrefix = "backup-";
inline constexpr std::string_view kPublishTempPrefix = kContentPublishPrefix;
inline constexpr std::string_view kInstallJournalFileName = "journal.json";
inline constexpr std::string_view kInstallJournalTempPrefix = ".journal-";
inline constexpr uint32_t kInstallJournalSchema = 1;
// 64 items of a few hundred bytes each; anything larger is not a journal of ours.
inline constexpr uint64_t kMaxInstallJournalBytes = 1024 * 1024;

// The directory a failed rollback left its backups in, and what could not be put back.
struct RollbackFailure {
  std::filesystem::path path;
  std::string error;
};
// "RollbackFailure { path: \"...\", error: \"...\" }"
std::string debug_text(const RollbackFailure& failure);
// "Rollback failed for PATH: ERROR. Partial files may remain; inspect the destination before
// retrying"
std::string rollback_failure_context(const RollbackFailure& failure);

// The moves of one staged item, as intended. File names are within the kind's content folder,
// the backup's within the staging directory; each part is set before its move is tried.
struct JournalStep {
  ContentKind kind = ContentKind::Mod;
  std::optional<std::string> former;     // the replaced managed file
  std::optional<std::string> backup;     // where it is moved
  std::optional<std::string> published;  // the destination about to be published
  std::optional<std::string> published_sha512;
  friend bool operator==(const JournalStep&, const JournalStep&) = default;
};

struct InstallJournalRecord {
  uint32_t schema = kInstallJournalSchema;
  std::vector<JournalStep> steps;
  // The digest of the new content-index.json, set before it replaces the old one: an index
  // with this digest means the commit completed.
  std::optional<std::string> index_sha512;
  friend bool operator==(const InstallJournalRecord&, const InstallJournalRecord&) = default;
};

// Replaces the journal in the staging directory and flushes it; a journal that is in place but
// not durable is a failure, since the step it announces has not been taken yet.
Status write_install_journal(const std::filesystem::path& staging_dir,
                             const InstallJournalRecord& journal);
// The journal of a staging directory; none when it has none.
Result<std::optional<InstallJournalRecord>> read_install_journal(
    const std::filesystem::path& staging_dir);

// Removes a folder that holds a journal (named journal.json) with the journal last, so a kill
// while it goes never leaves backups without the journal that says what they are.
void remove_journaled_folder(const std::filesystem::path& dir);

// Finishes, under the content lock, what installs that died during their commit left in the
// instance storage: every staging directory that no running process holds is walked back from
// its journal and removed (one without a journal only held downloads), and stale publish
// temporaries go too. A staging directory whose backups cannot all be put back is kept and
// named in the error.
Status recover_interrupted_installs(const std::filesystem::path& storage);

}  // namespace vantor::game::content_install
