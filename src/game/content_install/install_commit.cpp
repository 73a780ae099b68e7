/*
 * Puts staged files in their final places and records them in the index, or takes such an install
 * back. commit_install checks all items before it moves the first, then announces each step on
 * disk, moves the old file into the staging directory, publishes the new one and updates the index
 * in memory; the index is saved last. It keeps two journals: the one on disk serves after a killed
 * process, the one in memory is what roll_back_install walks. commit_install undoes nothing itself
 * when it fails, so its caller needs the in-memory journal for that.
 */
#include "game/content_install/install_commit.h"

#include <cerrno>

#include "core/ascii.h"
#include "core/text.h"
#include "game/content_install/file_copy.h"
#include "game/content_install/install_journal.h"
#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "platform/file_handles.h"
#include "platform/file_inspection.h"

namespace vantor::game::content_install {

namespace {

using std::filesystem::path;

std::string path_text(const path& p) { return display_path(p); }

std::string file_name_of(const path& p) { return p.filename().string(); }

std::string sha512_of(std::string_view bytes) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  download::update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(digest);
}

Status verify_staged(const StagedContent& staged) {
  // An old file is replaced only while it still has the digest on record, so edits made to it
  // since are not lost.
  if (staged.located_file) {
    VANTOR_TRY(std::string current, hash_managed_file(*staged.located_file));
    if (!staged.recorded_sha512) return fail("Missing previous file checksum");
    if (!ascii_iequals(current, *staged.recorded_sha512))
      return fail("A managed file changed while downloading; refusing to replace it");
  }
  if (staged.already_in_place) {
    VANTOR_TRY(std::string current, hash_managed_file(staged.destination));
    if (!ascii_iequals(current, staged.staged_sha512))
      return fail("A content file changed while downloading");
    return {};
  }
  VANTOR_TRY(bool occupied, regular_file_exists(staged.destination));
  // An empty located_file differs from any path, so a fresh install refuses an occupied
  // destination. An update that keeps its file name finds its own old file there, which is moved
  // to the backup before publishing.
  if (occupied && staged.located_file != staged.destination)
    return fail("A new file occupies the download destination");
  return {};
}

Status publish_artifact(const StagedContent& staged) {
  // The lambda catches the early returns of VANTOR_TRY, so a failed copy gets the same error
  // context as a failed rename.
  auto published = [&]() -> Status {
    // The temporary lies in the destination's own folder, which keeps the final rename within one
    // file system.
    VANTOR_TRY(platform::TempFile temp,
               copy_to_temp_file(staged.staged_path, staged.destination.parent_path(),
                                 kPublishTempPrefix));
    // In place even when its directory could not be flushed: the journal must say so, or a
    // rollback would leave it behind.
    return platform::placed(temp.persist_noclobber(staged.destination));
  }();
  return add_error_context(std::move(published),
                           "Publish verified content without overwriting other files");
}

}  // namespace

std::optional<std::string> storable_icon_url(const std::optional<std::string>& icon_url) {
  if (!icon_url || icon_url->size() > kMaxIconUrlBytes) return std::nullopt;
  auto url = download::parse_url(*icon_url);
  if (!url || url->scheme() != "https" || !url->has_host() || url->host().empty() ||
      url->has_credentials() || url->port())
    return std::nullopt;
  // Returns the address as the parser writes it, which may differ from the given text.
  return url->href();
}

InstalledContent entry_for_staged(const StagedContent& staged) {
  const ContentPlanItem& item = staged.item;
  InstalledContent entry;
  entry.kind = item.kind;
  entry.filename = item.file.filename;
  entry.project_id = item.project.id;
  entry.version_id = item.version.id;
  entry.title = item.project.title;
  entry.version_number = item.version.version_number;
  entry.sha512 = staged.staged_sha512;
  entry.enabled = staged.enabled;
  entry.date_published = item.version.date_published;
  // Left empty when the address breaks the index rule, since validate_content_index would
  // otherwise refuse the whole index after the files were moved.
  entry.download_url = is_safe_download_source(item.file.url) ? item.file.url : std::string();
  entry.icon_url = storable_icon_url(item.project.icon_url);
  return entry;
}

Status commit_install(const path& storage, const ContentIndex& snapshot,
                      const std::vector<StagedContent>& staged, const path& staging_dir,
                      InstallJournal& journal, ContentIndex& index, InstallReport& report) {
  VANTOR_TRY(ContentIndex current, read_content_index(storage));
  if (!(current == snapshot))
    return fail("The content index changed while files were downloading; refresh and try again");
  // A separate pass, so a mismatch in the last item is found while no file has been moved yet.
  for (const auto& item : staged) VANTOR_TRY_VOID(verify_staged(item));

  // What each step is about to do reaches the disk before the step, so the next content
  // operation can walk back an install that was killed in the middle.
  InstallJournalRecord on_disk;
  // Each call writes the whole record again with all the steps so far.
  auto announce = [&](JournalStep step) {
    on_disk.steps.push_back(std::move(step));
    return write_install_journal(staging_dir, on_disk);
  };
  for (size_t i = 0; i < staged.size(); ++i) {
    const StagedContent& item = staged[i];
    // Numbered by position, so old files of different kinds with equal names do not collide in the
    // staging directory.
    const std::string backup_name = fmt::format("{}{}", kBackupPrefix, i);
    const path backup = staging_dir / backup_name;
    JournalStep step;
    step.kind = item.item.kind;
    if (item.located_file) {
      step.former = file_name_of(*item.located_file);
      step.backup = backup_name;
    }
    if (item.already_in_place) {
      // The right bytes already lie at the destination, but the project's old file has another
      // name: with new.jar in place and old.jar on record, only old.jar is moved away. When both
      // paths are the same, nothing moves and no step is announced.
      if (item.located_file && *item.located_file != item.destination) {
        VANTOR_TRY_VOID(announce(std::move(step)));
        VANTOR_TRY_VOID(platform::rename_noreplace(*item.located_file, backup));
        // Recorded only after the rename succeeded; before that there is nothing to take back.
        journal.push_back(InstallJournalEntry{std::nullopt, item.located_file, backup});
      }
    } else {
      step.published = file_name_of(item.destination);
      step.published_sha512 = item.staged_sha512;
      VANTOR_TRY_VOID(announce(std::move(step)));
      InstallJournalEntry entry;
      if (item.located_file) {
        VANTOR_TRY_VOID(add_error_context(platform::rename_noreplace(*item.located_file, backup),
                                          "Back up managed content before update"));
        entry.former = item.located_file;
        entry.backup = backup;
      }
      // Pushed before publishing, so that a failed publish still leaves the backup on record.
      // published is filled in only after success, or a rollback could delete a file this install
      // did not place.
      journal.push_back(entry);
      VANTOR_TRY_VOID(publish_artifact(item));
      journal.back().published = item.destination;
    }
    // An erased entry means the project was managed before, which is what separates an update from
    // a new install in the report.
    const bool replaced = std::erase_if(index.entries, [&](const InstalledContent& e) {
                            return e.kind == item.item.kind && e.project_id == item.item.project.id;
                          }) > 0;
    index.entries.push_back(entry_for_staged(item));
    if (item.already_in_place) {
      ++report.unchanged_count;
    } else if (replaced) {
      ++report.updated_count;
    } else {
      ++report.new_count;
    }
    report.total_bytes += item.item.file.size;
    report.file_names.push_back(item.item.file.filename);
  }
  VANTOR_TRY_VOID(validate_content_index(index));
  VANTOR_TRY(std::string document, content_index_document(index));
  // The digest covers the exact text that save_content_index is about to write, and it reaches the
  // disk first. A stored index with this digest is therefore one whose save landed.
  on_disk.index_sha512 = sha512_of(document);
  VANTOR_TRY_VOID(write_install_journal(staging_dir, on_disk));
  return add_error_context(save_content_index(storage, index), "Save managed content index");
}

Status roll_back_install(const InstallJournal& journal) {
  std::vector<std::string> problems;
  // Goes from the last step to the first. Within an entry the published file is removed before the
  // old one returns, because an update that keeps its name has both at the same path.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (it->published) {
      Status removed = platform::remove_file(*it->published);
      // A file that is already gone counts as removed. Other failures are collected, so one bad
      // path does not keep the remaining files from being restored.
      if (!removed && removed.error().os_code() != ENOENT)
        problems.push_back(
            fmt::format("Remove {}: {}", path_text(*it->published), removed.error().full_text()));
    }
    if (it->former) {
      auto kind = platform::inspect_path(*it->former);
      if (!kind) {
        problems.push_back(kind.error().full_text());
      } else if (*kind != platform::PathKind::Absent) {
        // The backup stays where it is, so the old file is not lost.
        problems.push_back(fmt::format("Cannot restore {}; another file occupies its path",
                                       path_text(*it->former)));
      } else if (it->backup) {
        // Refuses to overwrite, in case something appeared at the path after the inspection.
        Status restored = platform::rename_noreplace(*it->backup, *it->former);
        if (!restored)
          problems.push_back(
              fmt::format("Restore {}: {}", path_text(*it->former), restored.error().full_text()));
      }
    }
  }
  if (problems.empty()) return {};
  std::string text;
  for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  // The separate kind lets a caller tell an incomplete rollback from the error that led to it.
  return fail(ErrorChain::of_kind(ErrorKind::Rollback, std::move(text)));
}

}  // namespace vantor::game::content_install
