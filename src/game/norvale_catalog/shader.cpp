/*
 * Installs or updates one catalog shader in an instance so that the file on disk and the receipt
 * that records it change together. install_registry_shader finds the release, downloads and checks
 * it in a temporary directory inside the shader packs folder, and then takes the content lock.
 * Under the lock it first settles what killed installs left behind, then record_shader_receipt
 * moves the previous file aside, links the new one into place and writes the receipts last. Until
 * that write succeeds the old receipts still describe the previous file, which is what both the
 * rollback and the later recovery go by. Digests decide throughout whether a file is still the one
 * that was installed.
 */
#include "game/norvale_catalog/shader.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/ascii.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/lock.h"
#include "game/download/verified_download.h"
#include "game/image_http/icons.h"
#include "game/modrinth/rules.h"
#include "game/norvale_catalog/document.h"
#include "game/norvale_catalog/shader_signature.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/listing.h"
#include "game/norvale_content/manifest.h"
#include "game/norvale_content/receipts.h"
#include "launcher_state/store/paths.h"
#include "platform/file_handles.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/file_metadata.h"
#include "records/json.h"

namespace vantor::game::norvale_catalog {

namespace {

using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

// Written into new receipts and required when they are read back; with another value, existing
// receipts would no longer be recognised as this catalog's.
constexpr std::string_view kCatalogSource = "norvale";
constexpr size_t kSha256HexChars = 64;

// Only ENOENT counts as absent. Any other failure to look at a path is passed on, so that an
// unreadable file is not mistaken for a free name.
bool is_missing(const ErrorChain& error) {
  return error.kind() == ErrorKind::Os && error.os_code() == ENOENT;
}

const std::string* member_text(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// A receipt this project's catalog installs wrote.
bool is_project_receipt(const JsonValue& entry, std::string_view project_id) {
  const std::string* source = member_text(entry, "source");
  const std::string* project = member_text(entry, "project");
  return source && *source == kCatalogSource && project && *project == project_id;
}

// The receipt is a file on disk, so the name is checked again before it is joined to the shader
// packs folder. The result has no folder prefix.
Result<std::string> installed_name(const JsonValue& receipt) {
  const std::string* file = member_text(receipt, "file");
  if (!file || !file->starts_with(kShaderFolderPrefix) ||
      !modrinth::is_safe_file_name(std::string_view(*file).substr(kShaderFolderPrefix.size())))
    return fail(std::string(kInvalidInstalledFileName));
  return file->substr(kShaderFolderPrefix.size());
}

Result<std::string> installed_digest(const JsonValue& receipt) {
  const std::string* checksum = member_text(receipt, "checksum");
  if (!checksum || !checksum->starts_with(kShaderChecksumPrefix) ||
      !is_sha256_hex(std::string_view(*checksum).substr(kShaderChecksumPrefix.size())))
    return fail(std::string(kInvalidInstalledChecksum));
  return checksum->substr(kShaderChecksumPrefix.size());
}

// The file and checksum carry the prefixes that installed_name and installed_digest require and
// strip. The file is recorded under its active name even when it is published disabled;
// shader_destination finds it under either name.
JsonValue receipt_entry(const CatalogProject& project, std::string_view version, const File& file) {
  JsonObject entry;
  entry.insert("source", std::string(kCatalogSource));
  entry.insert("project", project.id);
  entry.insert("slug", project.id);
  entry.insert("title", project.name);
  entry.insert("kind", "shader");
  entry.insert("version", std::string(version));
  entry.insert("number", std::string(version));
  entry.insert("file", std::string(kShaderFolderPrefix) + file.name);
  entry.insert("checksum", std::string(kShaderChecksumPrefix) + file.sha256);
  entry.insert("page", project.page_url);
  return entry;
}

JsonValue empty_receipts() {
  JsonObject document;
  document.insert("entries", JsonArray{});
  return document;
}

// The previous file moved aside into the temporary directory, and where it came from.
struct SetAside {
  fs::path kept;
  fs::path former;
};

// A hard link fails if something already stands at the former path, where a plain rename could
// replace it. The copy in the temporary directory stays until that directory goes.
Status restore(const std::optional<SetAside>& aside) {
  if (!aside) return {};
  return platform::create_hard_link(aside->kept, aside->former);
}

// Takes back a published file, but only while it is still the file we published.
Status undo_publish(const fs::path& destination, std::string_view sha256,
                    const std::optional<SetAside>& aside) {
  VANTOR_TRY(const platform::PathMetadata own, platform::query_metadata_nofollow(destination));
  if (own.kind != platform::PathKind::RegularFile)
    return fail(std::string(kShaderDestinationChanged));
  VANTOR_TRY(const std::string digest, file_sha256_hex(destination));
  if (digest != sha256) return fail(std::string(kShaderDestinationChanged));
  // The published file has to go before the previous one returns: when both releases use the same
  // file name, they share this path and the link in restore would fail.
  VANTOR_TRY_VOID(platform::remove_file(destination));
  return restore(aside);
}

// The suffix keeps the enabled or disabled state in the file name itself, so settle_dead_install
// can still tell it after the process that moved the file has died.
std::string previous_name(bool disabled) {
  std::string name(kPreviousShaderName);
  if (disabled) name += kShaderDisabledSuffix;
  return name;
}

// The temporary directory stays, since it may hold the only copy of the previous file. The
// mark is best effort: without it the next install puts the previous file back itself.
ErrorChain rollback_failure(platform::TempDir temp, ErrorChain cause, const ErrorChain& rollback) {
  // Without keep the directory would be removed along with its TempDir. The mark makes
  // settle_dead_install leave the directory alone on later installs.
  const fs::path kept = temp.keep();
  std::ofstream(kept / std::string(kShaderRollbackFailedMark));
  return std::move(cause).context(content_install::rollback_failure_context(
      content_install::RollbackFailure{kept, rollback.full_text()}));
}

// The shader receipt whose checksum is `digest`.
const JsonValue* receipt_with_digest(const JsonArray& entries, std::string_view digest) {
  // Entries whose checksum or file name is not in the shader form are skipped, not reported, so
  // receipts of other content do not get in the way.
  for (const JsonValue& entry : entries) {
    auto recorded = installed_digest(entry);
    if (recorded && *recorded == digest && installed_name(entry)) return &entry;
  }
  return nullptr;
}

bool names_file(const JsonArray& entries, const std::string& file) {
  for (const JsonValue& entry : entries) {
    const std::string* named = member_text(entry, "file");
    if (named && *named == file) return true;
  }
  return false;
}

// Takes back `downloaded` where a dead install published it, active or disabled, while the
// file there is still byte for byte the one downloaded.
Status unpublish(const fs::path& folder, const fs::path& downloaded) {
  VANTOR_TRY(const std::string digest, file_sha256_hex(downloaded));
  // The temporary directory of a fresh download does not say which state the file was published
  // in, so both names are tried. A missing file or one with other contents is left as it is and is
  // no error.
  for (const bool disabled : {false, true}) {
    fs::path published = folder / downloaded.filename();
    if (disabled) published += std::string(kShaderDisabledSuffix);
    auto own = platform::query_metadata_nofollow(published);
    if (!own) {
      if (is_missing(own.error())) continue;
      return fail(std::move(own.error()));
    }
    if (own->kind != platform::PathKind::RegularFile) continue;
    VANTOR_TRY(const std::string actual, file_sha256_hex(published));
    if (actual == digest) VANTOR_TRY_VOID(platform::remove_file(published));
  }
  return {};
}

// What an install killed under the content lock left in its temporary directory, told by the
// receipts: a previous file moved aside that they still record means the update never
// finished, so the new file is taken back and the previous one put back where it was; one they
// no longer record was replaced. A new file published without a receipt is taken back. True
// when the directory can go.
Result<bool> settle_dead_install(const fs::path& game_dir, const fs::path& staging) {
  // A marked directory belongs to a rollback that failed; returning false keeps it and the
  // previous file inside.
  if (!platform::path_absent(staging / std::string(kShaderRollbackFailedMark))) return false;
  const fs::path folder = staging.parent_path();
  VANTOR_TRY(const std::optional<JsonValue> read,
             norvale_content::read_registry_receipts(game_dir));
  const JsonArray none;
  const JsonArray* entries = read ? norvale_content::registry_receipt_entries(*read) : &none;
  std::optional<fs::path> kept;
  bool was_disabled = false;
  std::vector<fs::path> downloaded;
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(staging, error)) {
    const std::string name = item.path().filename().string();
    // Sorts the directory's contents: the fixed previous name, with or without the suffix, is the
    // file moved aside; other real files are downloads.
    if (name == previous_name(false) || name == previous_name(true)) {
      kept = item.path();
      was_disabled = name == previous_name(true);
    } else if (platform::is_real_file(item.path())) {
      downloaded.push_back(item.path());
    }
  }
  if (error) return fail(ErrorChain::os(error.value()));
  // With nothing moved aside, the install was new or died before touching the previous file. A
  // download named by a receipt was completed and stays; one that no receipt names is taken back.
  if (!kept) {
    for (const fs::path& file : downloaded) {
      if (names_file(*entries, std::string(kShaderFolderPrefix) + file.filename().string()))
        continue;
      VANTOR_TRY_VOID(unpublish(folder, file));
    }
    return true;
  }
  // The receipts are written last, so a receipt that still carries this digest shows the update
  // stopped before that write. No match means the new receipts went in and the old file is no
  // longer needed.
  VANTOR_TRY(const std::string digest, file_sha256_hex(*kept));
  const JsonValue* receipt = receipt_with_digest(*entries, digest);
  if (!receipt) return true;
  VANTOR_TRY(const std::string name, installed_name(*receipt));
  // Must come before the look at the destination: if the new release has the same file name as the
  // previous one, its file would otherwise be taken for a stranger and end in
  // kShaderDestinationChanged.
  for (const fs::path& file : downloaded) VANTOR_TRY_VOID(unpublish(folder, file));
  VANTOR_TRY(const std::optional<ShaderFile> present, shader_destination(game_dir, name));
  if (present) {
    // Put back already, by a rollback killed while it cleaned up.
    VANTOR_TRY(const std::string actual, file_sha256_hex(present->path));
    if (actual != digest) return fail(std::string(kShaderDestinationChanged));
    return true;
  }
  fs::path former = folder / name;
  if (was_disabled) former += std::string(kShaderDisabledSuffix);
  // Linking leaves the kept name in place; it disappears when the caller removes the directory
  // after the true below.
  VANTOR_TRY_VOID(platform::create_hard_link(*kept, former));
  return true;
}

// Under the content lock, so no live install is between its steps.
Status finish_dead_installs(const fs::path& game_dir, const fs::path& folder) {
  Status first;
  platform::remove_stale_temporaries(folder, kShaderTempPrefix, platform::TempKind::Directory,
                                     [&](const fs::path& stale) {
                                       auto settled = settle_dead_install(game_dir, stale);
                                       if (settled) return *settled;
                                       // A Status is true while it holds no error, so this keeps
                                       // the first failure. The directory concerned is kept, the
                                       // sweep goes on, and the error returned at the end stops
                                       // the install before it changes anything.
                                       if (first) first = fail(std::move(settled.error()));
                                       return false;
                                     });
  return first;
}

}  // namespace

// Reads in chunks up to the end of the file or kShaderDigestReadCap, whichever comes first; the
// digest covers the bytes read until then. The last request is shortened so that the total does
// not pass the cap. A missing file is reported as ENOENT.
Result<std::string> file_sha256_hex(const fs::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::open_for_reading(path));
  if (!fd) return fail_os(ENOENT);
  download::RunningDigest digest = download::RunningDigest::start(download::DigestKind::Sha256);
  std::vector<char> buffer(kShaderDigestReadChunk);
  uint64_t total = 0;
  while (total < kShaderDigestReadCap) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), kShaderDigestReadCap - total));
    VANTOR_TRY(const size_t read, platform::read_fd_some(fd->get(), {buffer.data(), want}));
    if (read == 0) break;
    download::update_digest(digest, {buffer.data(), read});
    total += read;
  }
  return download::finish_digest_hex(digest);
}

// Looks for the shader under its active and its disabled name and returns the one that exists, or
// none. Links are not followed, so a symbolic link, like a folder or an oversized file, is an
// error, not a match. Finding both names is an error too, since neither could be chosen.
Result<std::optional<ShaderFile>> shader_destination(const fs::path& game_dir,
                                                     std::string_view name) {
  const fs::path folder = game_dir / std::string(norvale_content::kShaderPacksFolder);
  std::optional<ShaderFile> found;
  for (const bool disabled : {false, true}) {
    fs::path path = folder / std::string(name);
    if (disabled) path += std::string(kShaderDisabledSuffix);
    auto own = platform::query_metadata_nofollow(path);
    if (!own) {
      if (is_missing(own.error())) continue;
      return fail(std::move(own.error()));
    }
    if (own->kind != platform::PathKind::RegularFile || own->size > kMaxShaderFileBytes)
      return fail(std::string(kInvalidShaderDestination));
    // The name passed the portable-name check: it cannot carry a line break or an escape.
    if (found) return fail(fmt::format("Both active and disabled files exist for {}", name));
    found = ShaderFile{std::move(path), disabled};
  }
  return found;
}

// Elements without a text id are skipped. The result points into the array and lasts no longer
// than it does.
const JsonValue* find_catalog_project_value(const JsonArray& projects, std::string_view id) {
  for (const JsonValue& value : projects) {
    const JsonValue* member = value.find("id");
    const std::string* text = member ? member->as_string() : nullptr;
    if (text && *text == id) return &value;
  }
  return nullptr;
}

// Needs the content lock held by the caller. Everything up to the rename only reads the disk and
// edits the receipts in memory, so a refusal there leaves the instance unchanged; after it, each
// failing step puts the previous file back.
Status record_shader_receipt(const fs::path& data_dir, uint64_t instance_id,
                             const CatalogProject& project, std::string_view version,
                             const File& file, platform::TempDir temp, const fs::path& downloaded) {
  VANTOR_TRY(const fs::path game_dir,
             norvale_content::norvale_instance_path(data_dir, instance_id, "", false));
  // The download may have taken long: the folder the file is published into is checked again,
  // so a folder swapped for a link meanwhile takes nothing out of the instance.
  VANTOR_TRY_VOID(norvale_content::norvale_instance_path(
      data_dir, instance_id, norvale_content::kShaderPacksFolder, false));
  VANTOR_TRY(std::optional<JsonValue> read, norvale_content::read_registry_receipts(game_dir));
  JsonValue document = read ? std::move(*read) : empty_receipts();
  JsonArray* entries = norvale_content::registry_receipt_entries(document);
  if (!entries) return fail(std::string(norvale_content::kInvalidRegistryReceiptEntries));

  std::optional<ShaderFile> previous;
  // The first receipt of the project decides. If its file has been deleted, previous stays empty
  // and the release is installed as new; if its contents no longer match the recorded digest, the
  // update is refused so that the user's edits are not lost.
  for (const JsonValue& entry : *entries) {
    if (!is_project_receipt(entry, project.id)) continue;
    VANTOR_TRY(const std::string name, installed_name(entry));
    VANTOR_TRY(const std::string digest, installed_digest(entry));
    VANTOR_TRY(previous, shader_destination(game_dir, name));
    if (previous) {
      VANTOR_TRY(const std::string actual, file_sha256_hex(previous->path));
      if (actual != digest) return fail(std::string(kShaderLocalChanges));
    }
    break;
  }

  const std::string new_file = std::string(kShaderFolderPrefix) + file.name;
  // Looks at receipts, not at the disk: a name that another entry records is refused even if its
  // file is missing at the moment.
  for (const JsonValue& entry : *entries) {
    if (is_project_receipt(entry, project.id)) continue;
    const std::string* named = member_text(entry, "file");
    if (named && *named == new_file) return fail(std::string(kShaderNameOwned));
  }
  VANTOR_TRY(const std::optional<ShaderFile> occupant, shader_destination(game_dir, file.name));
  // The name may be in use only by the previous release itself. Updating pack-1.zip to pack-2.zip
  // fails if a pack-2.zip is there already, while an update that keeps the name pack.zip passes,
  // because that file is about to be moved aside.
  if (occupant && (!previous || occupant->path != previous->path))
    return fail(std::string(kShaderDestinationTaken));

  // An update keeps the state the user left the previous release in.
  fs::path destination = game_dir / new_file;
  if (previous && previous->disabled) destination += std::string(kShaderDisabledSuffix);
  // Drops the project's old receipts before adding the new one, so a project does not collect one
  // per update. This is still in memory.
  norvale_content::drop_project_receipts(*entries, project.id);
  entries->push_back(receipt_entry(project, version, file));

  std::optional<SetAside> aside;
  if (previous) {
    aside = SetAside{temp.path() / previous_name(previous->disabled), previous->path};
    // The previous file moves out first because the new one may need its path. It is kept, not
    // deleted, so that both failure branches below can bring it back.
    VANTOR_TRY_VOID(platform::rename_noreplace(aside->former, aside->kept));
  }
  // The link makes the finished file appear in one step and fails if the name has been taken since
  // the check above.
  if (Status linked = platform::create_hard_link(downloaded, destination); !linked) {
    if (Status restored = restore(aside); !restored)
      return fail(rollback_failure(std::move(temp), std::move(linked.error()), restored.error()));
    return linked;
  }
  // This write completes the install. If the process dies before it, the next install finds the
  // old digest still recorded and restores the previous file.
  Status written = norvale_content::write_registry_receipts(game_dir, document);
  if (written) return {};
  if (Status undone = undo_publish(destination, file.sha256, aside); !undone)
    return fail(rollback_failure(std::move(temp), std::move(written.error()), undone.error()));
  return written;
}

Status install_registry_shader(const fs::path& data_dir, uint64_t instance_id,
                               const CatalogProject& project, std::string_view version,
                               std::string_view raw_catalog, SharedCancelFlag cancel,
                               const ProgressSink& sink, const download::HttpTestOptions& test) {
  // The parsed catalog keeps neither the project's key nor the artifact: read them again.
  VANTOR_TRY(const Index index, records::read_json_document<Index>(raw_catalog));
  const JsonValue* value = find_catalog_project_value(index.projects, project.id);
  if (!value) return fail(std::string(kShaderProjectGone));
  VANTOR_TRY(const RawProject raw_project, map_raw_project(*value));
  const RawVersion* release = nullptr;
  // The first version with exactly this text is taken; duplicates further down are ignored.
  for (const RawVersion& candidate : raw_project.versions) {
    if (candidate.version == version) {
      release = &candidate;
      break;
    }
  }
  if (!release) return fail(std::string(kShaderReleaseGone));

  VANTOR_TRY(const fs::path folder,
             norvale_content::norvale_instance_path(data_dir, instance_id,
                                                    norvale_content::kShaderPacksFolder, true));
  // Staging inside the shader packs folder keeps the download and the final place on one file
  // system, which hard links need.
  VANTOR_TRY(platform::TempDir temp, platform::TempDir::create(folder, kShaderTempPrefix));

  const File& file = release->file;
  // The digest is recorded in the receipt as written, so it must be in the receipt's form.
  if (!is_visible_file_name(file.name) || !is_secure_artifact_url(file.url) ||
      !is_sha256_hex(file.sha256))
    return fail(std::string(kInvalidShaderArtifact));
  VANTOR_TRY(const download::DownloadClient client, download::shared_http_client(cancel, test));
  const fs::path downloaded = temp.path() / file.name;
  VANTOR_TRY_VOID(download::download_verified_file(
      client, file.url, downloaded,
      download::ExpectedChecksum{download::DigestKind::Sha256, file.sha256}, file.size, sink));
  // The checksum ties the file to the catalog entry; this ties it to the project's key, and the
  // manifest check after it to the project id and version.
  VANTOR_TRY_VOID(verify_registry_shader_signature(raw_project.key, file.signature, downloaded));
  VANTOR_TRY_VOID(norvale_content::check_shader_manifest(downloaded, project.id, version));

  // Taken only after the download, so that a slow transfer does not hold up other content changes.
  // Anything seen before this point may be out of date, which is why record_shader_receipt reads
  // the receipts and paths afresh.
  VANTOR_TRY(
      const content_install::ContentLock lock,
      content_install::ContentLock::acquire(launcher_state::instance_dir(data_dir, instance_id),
                                            content_install::ContentLockForm::Adoption));
  VANTOR_TRY(const fs::path game_dir,
             norvale_content::norvale_instance_path(data_dir, instance_id, "", false));
  // Has to precede record_shader_receipt: a previous file still stuck in a dead install's
  // directory would look deleted, and the update would lose track of it.
  VANTOR_TRY_VOID(finish_dead_installs(game_dir, folder));
  // The last point where cancelling has an effect; the steps that move files and write receipts
  // run through without asking.
  VANTOR_TRY_VOID(check_cancelled(cancel));
  return record_shader_receipt(data_dir, instance_id, project, version, file, std::move(temp),
                               downloaded);
}

void refresh_norvale_listing_after_install(const fs::path& data_dir, uint64_t instance_id,
                                           const CatalogProject& project,
                                           const download::HttpTestOptions& test) {
  // A failed icon request just leaves the hint empty: the shader is installed by now, so nothing
  // here is reported as an error.
  std::optional<norvale_content::IconHint> hint;
  if (project.icon) {
    if (auto icon = image_http::fetch_content_icon(*project.icon, test))
      hint = norvale_content::IconHint{project.id, std::move(*icon)};
  }
  // Listed for the caches it brings up to date; the items and any error are of no use here.
  (void)norvale_content::list_norvale_content(data_dir, instance_id, project.kind, hint);
}

}  // namespace vantor::game::norvale_catalog
