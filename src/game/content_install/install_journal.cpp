#include "game/content_install/install_journal.h"

#include <cerrno>

#include "core/ascii.h"
#include "core/text.h"
#include "game/content/listing.h"
#include "game/content_install/index.h"
#include "game/content_install/records.h"
#include "game/content_install/staging.h"
#include "game/content_install/storage.h"
#include "platform/file_handles.h"
#include "platform/file_inspection.h"
#include "platform/files.h"
#include "records/json.h"

template <>
struct vantor::records::JsonRecord<vantor::game::content_install::JournalStep> {
  using T = vantor::game::content_install::JournalStep;
  static constexpr std::string_view name = "JournalStep";
  static constexpr auto fields = std::tuple{
      required("kind", &T::kind),
      optional("former", &T::former).omit_when_none(),
      optional("backup", &T::backup).omit_when_none(),
      optional("published", &T::published).omit_when_none(),
      optional("published_sha512", &T::published_sha512).omit_when_none(),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_install::InstallJournalRecord> {
  using T = vantor::game::content_install::InstallJournalRecord;
  static constexpr std::string_view name = "InstallJournal";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("steps", &T::steps),
      optional("index_sha512", &T::index_sha512).omit_when_none(),
  };
};

namespace vantor::game::content_install {

namespace {

using std::filesystem::path;

// A name the journal gives for the kind's content folder: one content file name, active or
// disabled, so a damaged journal cannot point a move anywhere else.
Result<path> content_file_in(const path& folder, ContentKind kind, std::string_view name) {
  std::string_view active = name;
  if (active.ends_with(content::kDisabledSuffix))
    active.remove_suffix(content::kDisabledSuffix.size());
  VANTOR_TRY_VOID(check_content_filename(active, kind));
  return folder / std::string(name);
}

Result<path> backup_in(const path& staging, std::string_view name) {
  std::string_view position = name;
  if (!position.starts_with(kBackupPrefix) || position.size() == kBackupPrefix.size())
    return fail("Invalid backup name in the content installation journal");
  position.remove_prefix(kBackupPrefix.size());
  for (char c : position)
    if (c < '0' || c > '9') return fail("Invalid backup name in the content installation journal");
  return staging / std::string(name);
}

bool has_backups(const path& staging) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kBackupPrefix)) return true;
  return ec.value() != 0;  // what cannot be listed is kept
}

// Whether the new index of the journal is the one in place: then the commit completed.
bool index_committed(const path& storage, const InstallJournalRecord& journal) {
  if (!journal.index_sha512) return false;
  auto current = hash_managed_file(storage / kContentIndexFileName);
  return current && ascii_iequals(*current, *journal.index_sha512);
}

// One step walked back, as roll_back_install does; a published file goes only while it still
// holds the bytes that were published, since after a crash anything may have appeared there.
void walk_back(const path& storage, const path& staging, const JournalStep& step,
               std::vector<std::string>& problems) {
  auto note = [&](const ErrorChain& error) { problems.push_back(error.full_text()); };
  // No backup: the file was never moved, or was put back already.
  std::optional<path> backup;
  if (step.former && step.backup) {
    auto named = backup_in(staging, *step.backup);
    if (!named) return note(named.error());
    auto kept = regular_file_exists(*named);
    if (!kept) return note(kept.error());
    if (*kept) backup = std::move(*named);
  }
  auto folder = content_directory(storage, step.kind, backup.has_value());
  if (!folder) return note(folder.error());
  if (!*folder) return;
  // A problem with the published file still lets the backup go back where it can.
  auto take_back_published = [&]() {
    auto published = content_file_in(**folder, step.kind, *step.published);
    if (!published) return note(published.error());
    auto present = regular_file_exists(*published);
    if (!present) return note(present.error());
    if (!*present) return;
    auto digest = hash_managed_file(*published);
    if (!digest) return note(digest.error());
    if (!ascii_iequals(*digest, *step.published_sha512)) return;
    Status removed = platform::remove_file(*published);
    if (!removed && removed.error().os_code() != ENOENT)
      problems.push_back(
          fmt::format("Remove {}: {}", display_path(*published), removed.error().full_text()));
  };
  if (step.published && step.published_sha512) take_back_published();
  if (!backup) return;
  auto former = content_file_in(**folder, step.kind, *step.former);
  if (!former) return note(former.error());
  auto kind = platform::inspect_path(*former);
  if (!kind) return note(kind.error());
  if (*kind != platform::PathKind::Absent) {
    problems.push_back(
        fmt::format("Cannot restore {}; another file occupies its path", display_path(*former)));
    return;
  }
  Status restored = platform::rename_noreplace(*backup, *former);
  if (!restored)
    problems.push_back(
        fmt::format("Restore {}: {}", display_path(*former), restored.error().full_text()));
}

// Whether every file the index records is in place, under its active or disabled name: then
// the index and the folders describe one whole state.
bool index_whole(const path& storage) {
  auto index = read_content_index(storage);
  if (!index) return false;
  for (const InstalledContent& entry : index->entries) {
    auto folder = content_directory(storage, entry.kind, false);
    if (!folder || !*folder) return false;
    auto active = regular_file_exists(**folder / entry.filename);
    auto disabled =
        regular_file_exists(**folder / (entry.filename + std::string(content::kDisabledSuffix)));
    if (!active || !disabled || !(*active || *disabled)) return false;
  }
  return true;
}

// Whether the staging directory may go now; an error keeps it and is reported.
Result<bool> finish_staging(const path& storage, const path& staging) {
  VANTOR_TRY(auto journal, read_install_journal(staging));
  // Without a journal the install never began its commit (the directory holds downloads
  // only), or its staging was being removed after the commit or its rollback ended, the
  // journal gone first. Backups of a rollback that failed before journals were kept have no
  // place that anything can tell: those stay unless the index shows a whole state.
  if (!journal) return !has_backups(staging) || index_whole(storage);
  if (index_committed(storage, *journal)) return true;
  std::vector<std::string> problems;
  for (auto it = journal->steps.rbegin(); it != journal->steps.rend(); ++it)
    walk_back(storage, staging, *it, problems);
  if (problems.empty()) return true;
  std::string text;
  for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  return fail(ErrorChain::of_kind(ErrorKind::Rollback, std::move(text)));
}

}  // namespace

std::string debug_text(const RollbackFailure& failure) {
  return fmt::format("RollbackFailure {{ path: {}, error: {} }}",
                     quoted_text(display_path(failure.path)), quoted_text(failure.error));
}

std::string rollback_failure_context(const RollbackFailure& failure) {
  return fmt::format(
      "Rollback failed for {}: {}. Partial files may remain; inspect the destination before "
      "retrying",
      display_path(failure.path), failure.error);
}

Status write_install_journal(const path& staging_dir, const InstallJournalRecord& journal) {
  auto written = records::publish_json(
      staging_dir / kInstallJournalFileName, records::write_json_compact(journal),
      kInstallJournalTempPrefix, {.create_parent = false, .flush = true});
  constexpr std::string_view kContext = "Record the content installation journal";
  if (!written) return fail(std::move(written.error()).context(std::string(kContext)));
  if (!written->durable())
    return fail(std::move(*written->unflushed).context(std::string(kContext)));
  return {};
}

Result<std::optional<InstallJournalRecord>> read_install_journal(const path& staging_dir) {
  const path file = staging_dir / kInstallJournalFileName;
  VANTOR_TRY(bool present, regular_file_exists(file));
  if (!present) return std::optional<InstallJournalRecord>();
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(file, kMaxInstallJournalBytes));
  if (read.too_large) return fail("Content installation journal is too large");
  VANTOR_TRY(InstallJournalRecord journal,
             add_error_context(records::read_json_document<InstallJournalRecord>(read.bytes),
                               "Read content installation journal"));
  if (journal.schema != kInstallJournalSchema)
    return fail("Unsupported content installation journal schema");
  return std::optional<InstallJournalRecord>(std::move(journal));
}

void remove_journaled_folder(const path& dir) {
  std::error_code ignored;
  std::vector<path> others;
  for (std::filesystem::directory_iterator it(dir, ignored), end; !ignored && it != end;
       it.increment(ignored))
    if (it->path().filename() != kInstallJournalFileName) others.push_back(it->path());
  for (const path& other : others) std::filesystem::remove_all(other, ignored);
  std::filesystem::remove(dir / kInstallJournalFileName, ignored);
  std::filesystem::remove(dir, ignored);
}

Status recover_interrupted_installs(const path& storage) {
  std::vector<RollbackFailure> kept;
  platform::remove_stale_temporaries(
      storage, kStagingDirPrefix, platform::TempKind::Directory, [&](const path& staging) {
        auto finished = finish_staging(storage, staging);
        if (finished && *finished) remove_journaled_folder(staging);
        if (finished) return *finished;
        kept.push_back(RollbackFailure{staging, finished.error().full_text()});
        return false;
      });
  // An index write killed before its rename; otherwise only the next index write removes it.
  platform::remove_stale_temporaries(storage, kContentIndexTempPrefix, platform::TempKind::File);
  for (ContentKind kind : kAllContentKinds) {
    auto folder = content_directory(storage, kind, false);
    if (folder && *folder)
      platform::remove_stale_temporaries(**folder, kPublishTempPrefix, platform::TempKind::File);
  }
  if (kept.empty()) return {};
  std::string text;
  for (const auto& failure : kept)
    text += fmt::format(
        "{}An interrupted content installation could not be rolled back: {}. "
        "Original backups are preserved in {}",
        text.empty() ? "" : "; ", failure.error, display_path(failure.path));
  return fail(ErrorChain::of_kind(ErrorKind::Rollback, std::move(text))
                  .context(rollback_failure_context(kept.front())));
}

}  // namespace vantor::game::content_install
