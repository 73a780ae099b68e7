#include "game/modpack/update/update_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include "game/content_install/install_commit.h"
#include "platform/faults.h"
#include "platform/files.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

namespace {

Status hard_link(const fs::path& from, const fs::path& to) {
  int code = platform::faults::take(platform::FaultPoint::HardLink);
  if (code == 0 && ::link(from.c_str(), to.c_str()) != 0) code = errno;
  if (code != 0) return fail_os(code);
  return {};
}

Status remove_file(const fs::path& path) {
  int code = platform::faults::take(platform::FaultPoint::Unlink);
  if (code == 0 && ::unlink(path.c_str()) != 0) code = errno;
  if (code != 0) return fail(ErrorChain::os(code).context(format_context("Remove {}", path)));
  return {};
}

}  // namespace

Status publish_update_plan(const UpdatePlan& plan, const CancelFlag& cancel,
                           const fs::path& instance_dir, const fs::path& update_dir,
                           std::vector<JournalEntry>& journal, const ProgressSink& progress) {
  size_t n = 0;
  for (const auto& [key, entry] : plan) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    send_progress(progress,
                  progress_count_event(std::string(kApplyingPackRelease), n, plan.size()));
    std::vector<fs::path> created;
    auto target = join_pack_path(instance_dir, key, entry.replacement.has_value(), &created);
    if (!target) {
      // Parents made before the failure are still ours to remove.
      if (!created.empty())
        journal.push_back(JournalEntry{{}, std::nullopt, std::nullopt, created});
      return fail(std::move(target.error()));
    }
    JournalEntry record{*target, std::nullopt, std::nullopt, std::move(created)};
    auto current = hash_bounded_file(*target, cancel);
    if (!current || *current != entry.expected) {
      if (!record.created_dirs.empty()) journal.push_back(std::move(record));
      if (!current) return fail(std::move(current.error()));
      return fail(fmt::format("Instance changed during the update: {}", key));
    }
    if (*current) {
      const fs::path backup = update_dir / fmt::format("backup-{}", n);
      if (Status moved = platform::rename_replace(*target, backup); !moved) {
        if (!record.created_dirs.empty()) journal.push_back(std::move(record));
        return fail(
            std::move(moved.error()).context(format_context("Move {} to {}", *target, backup)));
      }
      record.backup = backup;
    }
    journal.push_back(std::move(record));
    if (entry.replacement) {
      VANTOR_TRY_VOID(add_formatted_error_context(hard_link(entry.replacement->first, *target),
                                                  "Publish {}", key));
      journal.back().published = entry.replacement->second;
    }
    ++n;
  }
  send_progress(progress, progress_count_event(std::string(kApplyingPackRelease), n, plan.size()));
  // One flush for the whole volume: every rename and link above is already journaled, so a
  // failure here still rolls each of them back.
  VANTOR_TRY(platform::UniqueFd dir_fd,
             platform::open_nofollow(instance_dir, O_RDONLY | O_DIRECTORY));
  return add_error_context(platform::sync_file_system(dir_fd.get()), "Flush the updated instance");
}

Status restore_journal_entry(const JournalEntry& entry, const CancelFlag& cancel) {
  if (entry.published) {
    VANTOR_TRY(auto now, hash_bounded_file(entry.target, cancel));
    if (now != entry.published) return fail("Changed update destination");
    VANTOR_TRY_VOID(remove_file(entry.target));
  }
  if (entry.backup)
    VANTOR_TRY_VOID(add_formatted_error_context(hard_link(*entry.backup, entry.target),
                                                "Restore {}", entry.target));
  for (auto it = entry.created_dirs.rbegin(); it != entry.created_dirs.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) break;  // not empty: something else lives there now
  return {};
}

ErrorChain roll_back_update(const std::vector<JournalEntry>& journal, const fs::path& update_dir,
                            ErrorChain publish_error, bool& update_dir_kept) {
  // The rollback runs to its end whatever the operation's flag says.
  static const CancelFlag kNever;
  bool all_restored = true;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (!restore_journal_entry(*it, kNever)) all_restored = false;
  update_dir_kept = !all_restored;
  if (all_restored) return std::move(publish_error).context(std::string(kPackUpdateRolledBack));
  // Of the kind Rollback even when the publish error was a cancellation: files that need the
  // user's attention must never be shown as a quiet cancel.
  const auto& messages = publish_error.messages();
  ErrorChain error = ErrorChain::of_kind(ErrorKind::Rollback, messages.front());
  for (size_t i = 1; i < messages.size(); ++i) error.context(messages[i]);
  const content_install::RollbackFailure failure{update_dir, std::string(kPackFilesNotRestored)};
  return std::move(error).context(content_install::rollback_failure_context(failure));
}

}  // namespace vantor::game::modpack
