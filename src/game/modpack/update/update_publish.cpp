#include "game/modpack/update/update_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/ascii.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/install_journal.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_receipt.h"
#include "game/reserved_names.h"
#include "platform/faults.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "records/json.h"

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::FileDigest> {
  using T = vantor::game::modpack::FileDigest;
  static constexpr std::string_view name = "FileDigest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("sha512", &T::sha512),
      required("size", &T::size),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::PackUpdateJournalStep> {
  using T = vantor::game::modpack::PackUpdateJournalStep;
  static constexpr std::string_view name = "PackUpdateJournalStep";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("target", &T::target),
      optional("expected", &T::expected).omit_when_none(),
      optional("backup", &T::backup).omit_when_none(),
      optional("published", &T::published).omit_when_none(),
      defaulted("created_dirs", &T::created_dirs).omit_when_empty(),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::modpack::PackUpdateJournal> {
  using T = vantor::game::modpack::PackUpdateJournal;
  static constexpr std::string_view name = "PackUpdateJournal";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("steps", &T::steps),
  };
};

namespace vantor::game::modpack {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSha512HexLength = 128;
// Removed last by remove_journaled_folder.
static_assert(kPackUpdateJournalFileName == content_install::kInstallJournalFileName);
constexpr std::string_view kInvalidJournal = "Invalid step in the modpack update journal";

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

// The parents of key below root that do not exist yet, outermost first: the ones a publish
// with create_parents would make. A parent that is no directory ends the walk: the publish
// refuses that entry before making anything.
Result<std::vector<std::string>> missing_parents(const fs::path& root, std::string_view key) {
  std::vector<std::string> missing;
  for (size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    const std::string parent(key.substr(0, slash));
    if (!missing.empty()) {
      missing.push_back(parent);
      continue;
    }
    VANTOR_TRY(platform::PathKind kind, platform::inspect_path(root / parent));
    if (kind == platform::PathKind::Absent) missing.push_back(parent);
    if (kind != platform::PathKind::Absent && kind != platform::PathKind::Directory) break;
  }
  return missing;
}

// What every entry of the plan is about to do, known before the first is touched: a file is
// moved away exactly when one is expected (a target holding anything else stops the publish
// before it changes), and a parent missing now is made by the first entry that needs it.
Result<PackUpdateJournal> journal_of_plan(const UpdatePlan& plan, const fs::path& instance_dir) {
  PackUpdateJournal journal;
  std::set<std::string> made;
  size_t n = 0;
  for (const auto& [key, entry] : plan) {
    PackUpdateJournalStep step{key, entry.expected, std::nullopt, std::nullopt, {}};
    if (entry.expected) step.backup = fmt::format("{}{}", kPackUpdateBackupPrefix, n);
    if (entry.replacement) {
      step.published = entry.replacement->second;
      VANTOR_TRY(auto missing, missing_parents(instance_dir, key));
      for (std::string& dir : missing)
        if (made.insert(dir).second) step.created_dirs.push_back(std::move(dir));
    }
    journal.steps.push_back(std::move(step));
    ++n;
  }
  return journal;
}

bool valid_digest(const std::optional<FileDigest>& digest) {
  return !digest || is_lower_hex_text(digest->sha512, kSha512HexLength);
}

// Only the names an update plan can hold: the two documents at the top of the instance and
// safe paths below its game directory.
bool valid_target(std::string_view key) {
  if (key == kPackReceiptFileName || key == kContentIndexFileName) return true;
  return key.starts_with("game/") && validate_archive_relative_path(key.substr(5)).has_value();
}

bool valid_backup(std::string_view name) {
  if (!name.starts_with(kPackUpdateBackupPrefix) || name.size() == kPackUpdateBackupPrefix.size())
    return false;
  for (char c : name.substr(kPackUpdateBackupPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

Status check_journal_step(const PackUpdateJournalStep& step) {
  if (!valid_target(step.target) || !valid_digest(step.expected) || !valid_digest(step.published))
    return fail(std::string(kInvalidJournal));
  // A file that was there is always moved to a backup first.
  if (step.expected.has_value() != step.backup.has_value())
    return fail(std::string(kInvalidJournal));
  if (step.backup && !valid_backup(*step.backup)) return fail(std::string(kInvalidJournal));
  // Created directories are ancestors of the target, outermost first.
  size_t at = 0;
  for (const std::string& dir : step.created_dirs) {
    if (dir.size() <= at || !step.target.starts_with(dir) || step.target.size() <= dir.size() ||
        step.target[dir.size()] != '/' || !dir.starts_with("game/"))
      return fail(std::string(kInvalidJournal));
    at = dir.size();
  }
  return {};
}

bool has_backups(const fs::path& update_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(update_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kPackUpdateBackupPrefix)) return true;
  return ec.value() != 0;  // what cannot be listed is kept
}

void remove_created_dirs(const fs::path& instance_dir, const std::vector<std::string>& dirs) {
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    if (::rmdir((instance_dir / *it).c_str()) == 0 || errno == ENOENT) continue;
    break;  // not empty: something else lives there now
  }
}

// One step walked back from what the disk shows, since a crash may have come at any point of
// it: a published file goes only while it still holds the published bytes, and the backup goes
// back only to an empty place and only when it holds what the target held.
void walk_back(const fs::path& instance_dir, const fs::path& update_dir,
               const PackUpdateJournalStep& step, std::vector<std::string>& problems) {
  auto note = [&](const ErrorChain& error) { problems.push_back(error.full_text()); };
  auto target = join_pack_path(instance_dir, step.target, false);
  if (!target) return note(target.error());
  auto held = hash_bounded_file(*target, never_cancelled());
  if (!held) return note(held.error());
  std::optional<FileDigest> now = std::move(*held);
  if (now && step.published && now == step.published && step.published != step.expected) {
    if (Status removed = remove_file(*target); !removed) return note(removed.error());
    now.reset();
  }
  if (now != step.expected) {
    if (now) {
      problems.push_back(format_context("Changed update destination: {}", *target));
      return;
    }
    const fs::path backup = update_dir / *step.backup;
    auto kept = hash_bounded_file(backup, never_cancelled());
    if (!kept) return note(kept.error());
    if (*kept != step.expected) {
      problems.push_back(format_context("Cannot restore {}; its backup is missing", *target));
      return;
    }
    if (Status restored = hard_link(backup, *target); !restored)
      return note(std::move(restored.error()).context(format_context("Restore {}", *target)));
  }
  remove_created_dirs(instance_dir, step.created_dirs);
}

// The receipt is published last: when the one this update published is in place, every other
// step was taken too and the update had completed. After a power loss that holds only because
// renames and links reach the disk in the order they were made, as ext4 and xfs keep them (with
// the one syncfs before the first step making the staged data durable): a receipt that
// survived brings every earlier name with it.
bool update_completed(const fs::path& instance_dir, const PackUpdateJournal& journal) {
  if (journal.steps.empty()) return false;
  const PackUpdateJournalStep& last = journal.steps.back();
  if (last.target != kPackReceiptFileName || !last.published) return false;
  auto held = hash_bounded_file(instance_dir / kPackReceiptFileName, never_cancelled());
  return held && *held == last.published;
}

// Whether the instance's receipt is readable and valid and every file it lists is in place
// (under its own name or disabled): then the tree is that release's, whatever backups lie about.
bool receipt_whole(const fs::path& instance_dir) {
  const std::string id_text = instance_dir.filename().string();
  uint64_t id = 0;
  if (id_text.empty() || id_text.size() > 19) return false;
  for (char c : id_text) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  const fs::path data_dir = instance_dir.parent_path().parent_path();
  auto receipt = read_pack_receipt(data_dir, id);
  if (!receipt || !*receipt || !validate_pack_receipt(data_dir, id, **receipt)) return false;
  for (const ReceiptFile& f : (*receipt)->files) {
    auto target = join_pack_path(instance_dir, "game/" + strip_disabled_suffix(f.path), false);
    if (!target) return false;
    auto kind = platform::inspect_path(*target);
    if (kind && *kind == platform::PathKind::RegularFile) continue;
    fs::path disabled = *target;
    disabled += std::string(kDisabledSuffix);
    auto other = platform::inspect_path(disabled);
    if (!other || *other != platform::PathKind::RegularFile) return false;
  }
  return true;
}

// Whether the update directory may go now; an error keeps it and is reported.
Result<bool> finish_update_dir(const fs::path& instance_dir, const fs::path& update_dir) {
  VANTOR_TRY(auto journal, read_pack_update_journal(update_dir));
  // Without a journal the update never began publishing (the directory holds the staged
  // release only), or the directory was being removed after the update or its rollback
  // ended, the journal gone first. Backups of a rollback that failed before journals were
  // kept have no place anything can tell: those stay unless the receipt shows a whole tree.
  if (!journal) return !has_backups(update_dir) || receipt_whole(instance_dir);
  if (update_completed(instance_dir, *journal)) return true;
  std::vector<std::string> problems;
  for (auto it = journal->steps.rbegin(); it != journal->steps.rend(); ++it)
    walk_back(instance_dir, update_dir, *it, problems);
  if (problems.empty()) return true;
  std::string text;
  for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  return fail(ErrorChain::of_kind(ErrorKind::Rollback, std::move(text)));
}

}  // namespace

Status write_pack_update_journal(const fs::path& update_dir, const PackUpdateJournal& journal) {
  auto written = records::publish_json(
      update_dir / kPackUpdateJournalFileName, records::write_json_compact(journal),
      kPackUpdateJournalTempPrefix, {.create_parent = false, .flush = false});
  if (!written)
    return fail(std::move(written.error()).context("Record the modpack update journal"));
  return {};
}

Result<std::optional<PackUpdateJournal>> read_pack_update_journal(const fs::path& update_dir) {
  const fs::path file = update_dir / kPackUpdateJournalFileName;
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(file));
  if (kind == platform::PathKind::Absent) return std::optional<PackUpdateJournal>();
  if (kind != platform::PathKind::RegularFile)
    return fail("Modpack update journal is not a regular file");
  VANTOR_TRY(platform::CappedRead read,
             platform::read_file_capped(file, kMaxPackUpdateJournalBytes));
  if (read.too_large) return fail("Modpack update journal is too large");
  VANTOR_TRY(PackUpdateJournal journal,
             add_error_context(records::read_json_document<PackUpdateJournal>(read.bytes),
                               "Read modpack update journal"));
  if (journal.schema != kPackUpdateJournalSchema)
    return fail("Unsupported modpack update journal schema");
  for (const auto& step : journal.steps) VANTOR_TRY_VOID(check_journal_step(step));
  return std::optional<PackUpdateJournal>(std::move(journal));
}

Status recover_interrupted_pack_updates(const fs::path& instance_dir) {
  std::vector<content_install::RollbackFailure> kept;
  platform::remove_stale_temporaries(
      instance_dir, kPackUpdateDirPrefix, platform::TempKind::Directory,
      [&](const fs::path& update_dir) {
        auto finished = finish_update_dir(instance_dir, update_dir);
        if (finished && *finished) content_install::remove_journaled_folder(update_dir);
        if (finished) return *finished;
        kept.push_back(content_install::RollbackFailure{update_dir, finished.error().full_text()});
        return false;
      });
  if (kept.empty()) return {};
  std::string text;
  for (const auto& failure : kept)
    text += fmt::format(
        "{}An interrupted modpack update could not be rolled back: {}. "
        "Original backups are preserved in {}",
        text.empty() ? "" : "; ", failure.error, display_path(failure.path));
  return fail(ErrorChain::of_kind(ErrorKind::Rollback, std::move(text))
                  .context(content_install::rollback_failure_context(kept.front())));
}

Status publish_update_plan(const UpdatePlan& plan, const CancelFlag& cancel,
                           const fs::path& instance_dir, const fs::path& update_dir,
                           std::vector<JournalEntry>& journal, const ProgressSink& progress) {
  // One record of every step, flushed before the first: two flushes per entry would cost more
  // than the whole publish, and the recovery reads what each step did from the files. The same
  // flush of the volume makes the staged files durable before any target names them.
  VANTOR_TRY(const PackUpdateJournal on_disk, journal_of_plan(plan, instance_dir));
  VANTOR_TRY_VOID(write_pack_update_journal(update_dir, on_disk));
  {
    VANTOR_TRY(platform::UniqueFd update_fd,
               platform::open_nofollow(update_dir, O_RDONLY | O_DIRECTORY));
    VANTOR_TRY_VOID(add_error_context(platform::sync_file_system(update_fd.get()),
                                      "Flush the staged modpack release"));
  }
  // Folders whose entries the publish changes, flushed once it is done.
  std::set<fs::path> changed_dirs;
  size_t n = 0;
  for (const auto& [key, entry] : plan) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    send_progress(progress,
                  progress_count_event(std::string(kApplyingPackRelease), n, plan.size()));
    // The target is checked before anything is made for it, so a mismatch leaves nothing.
    VANTOR_TRY(fs::path target, join_pack_path(instance_dir, key, false));
    std::optional<FileDigest> current = entry.expected;
    // What planning read is not read again while the target still shows it.
    if (!entry.stamp || read_file_stamp(target) != entry.stamp) {
      VANTOR_TRY(auto hashed, hash_bounded_file(target, cancel));
      current = std::move(hashed);
    }
    if (current != entry.expected)
      return fail(fmt::format("Instance changed during the update: {}", key));

    JournalEntry record{target, std::nullopt, std::nullopt, {}};
    changed_dirs.insert(target.parent_path());
    if (entry.replacement) {
      auto made = join_pack_path(instance_dir, key, true, &record.created_dirs);
      if (!made) {
        // Parents made before the failure are still ours to remove.
        if (!record.created_dirs.empty())
          journal.push_back(JournalEntry{{}, std::nullopt, std::nullopt, record.created_dirs});
        return fail(std::move(made.error()));
      }
    }
    if (current) {
      const fs::path backup = update_dir / *on_disk.steps[n].backup;
      if (Status moved = platform::rename_replace(target, backup); !moved) {
        if (!record.created_dirs.empty()) journal.push_back(std::move(record));
        return fail(
            std::move(moved.error()).context(format_context("Move {} to {}", target, backup)));
      }
      record.backup = backup;
      changed_dirs.insert(update_dir);
    }
    journal.push_back(std::move(record));
    for (const fs::path& made : journal.back().created_dirs)
      changed_dirs.insert(made.parent_path());
    if (entry.replacement) {
      VANTOR_TRY_VOID(add_formatted_error_context(hard_link(entry.replacement->first, target),
                                                  "Publish {}", key));
      journal.back().published = entry.replacement->second;
    }
    ++n;
  }
  send_progress(progress, progress_count_event(std::string(kApplyingPackRelease), n, plan.size()));
  // What is left to make durable is names: the data they name was flushed before the first
  // step. A flush of each folder whose entries changed does that without waiting for whatever
  // else the volume holds unwritten. Every rename and link above is already journaled, so a
  // failure here still rolls each of them back.
  for (const fs::path& dir : changed_dirs)
    VANTOR_TRY_VOID(add_error_context(platform::fsync_dir(dir), "Flush the updated instance"));
  return {};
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
  bool all_restored = true;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (!restore_journal_entry(*it, never_cancelled())) all_restored = false;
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
