/*
 * Brings planned files into the staging directory and proves each one is the published file.
 * stage_content_files runs stage_content_file for each item on the download pool; that reports the
 * row's state around stage_one, which copies a matching local file or downloads, verifies the
 * result and then checks what occupies the destination. Destinations are only read here. The
 * digest and the in-place flag travel back in the returned copies, so later steps must use those
 * and not the input items.
 */
#include "game/content_install/staging.h"

#include "core/ascii.h"
#include "game/content_install/file_copy.h"
#include "game/content_install/index.h"
#include "game/content_install/storage.h"
#include "game/download/pool.h"
#include "game/download/verified_download.h"
#include "game/image_http/icons.h"
#include "platform/file_handles.h"

namespace vantor::game::content_install {

namespace {

using download::DigestKind;

bool is_cancelled(const download::DownloadClient& client) {
  return client.cancel && client.cancel->is_cancelled();
}

// Gives the hashing calls a flag to refer to even when the client has none.
const CancelFlag& flag_of(const download::DownloadClient& client) {
  return client.cancel ? *client.cancel : never_cancelled();
}

Result<uint64_t> size_of_file(const std::filesystem::path& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail_os(ec.value());
  return size;
}

// A local file that already is the published file: the replaced file first, then the
// destination.
Result<std::optional<std::filesystem::path>> local_source(const StagedContent& staged) {
  // A located file with other content is no error, as it is usual when one version replaces
  // another; the destination is tried next. An empty result means the file has to be downloaded.
  if (staged.located_file) {
    VANTOR_TRY(bool same, local_file_matches(*staged.located_file, staged.item.file));
    if (same) return staged.located_file;
  }
  VANTOR_TRY(bool same, local_file_matches(staged.destination, staged.item.file));
  if (same) return std::optional(staged.destination);
  return std::optional<std::filesystem::path>();
}

// Copies or downloads, then checks the staged file as the download itself did.
Status stage_one(const download::DownloadClient& client, const TransferGroup& group, size_t index,
                 StagedContent& staged) {
  const modrinth::VersionFile& file = staged.item.file;
  VANTOR_TRY(auto source, local_source(staged));
  if (source) {
    VANTOR_TRY_VOID(add_error_context(copy_to_new_file(*source, staged.staged_path),
                                      "Stage already verified local content"));
  } else {
    VANTOR_TRY_VOID(
        download_content_file(client, file, staged.staged_path, make_item_reporter(group, index)));
  }
  // The copy above takes no cancel flag, so this is where a cancellation during it is noticed,
  // before any hashing.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  set_transfer_item_state(group, index, TransferState::Verifying);

  // Also needed for a copy: its source was checked earlier and could have changed before it was
  // read again.
  VANTOR_TRY(uint64_t size, size_of_file(staged.staged_path));
  if (size != file.size) return fail("Downloaded content size mismatch");
  const auto published = file.hashes.find("sha512");
  std::string sha512;
  if (!source && published != file.hashes.end()) {
    // The download checked the published SHA-512 over the bytes it streamed into this file,
    // which nothing else writes: reading the file back to hash it again would only double
    // the cost of every download.
    sha512 = ascii_lower(published->second);
  } else {
    // Reached for local copies, and for downloads published without a SHA-512. The digest is
    // needed even then, for the comparison with the destination and for staged_sha512.
    VANTOR_TRY(sha512, file_digest_hex(staged.staged_path, DigestKind::Sha512, flag_of(client)));
  }
  if (published != file.hashes.end()) {
    // Decisive for local copies; for a download the value came from `published` itself and
    // matches.
    if (!ascii_iequals(published->second, sha512))
      return fail("Downloaded content SHA-512 mismatch");
  } else if (auto sha1 = file.hashes.find("sha1"); sha1 != file.hashes.end()) {
    VANTOR_TRY(std::string actual,
               file_digest_hex(staged.staged_path, DigestKind::Sha1, flag_of(client)));
    if (!ascii_iequals(sha1->second, actual)) return fail("Downloaded content SHA-1 mismatch");
  } else {
    return fail("The selected file has no supported published checksum");
  }

  // An existing destination with the same bytes is accepted whoever put it there. Different bytes
  // are accepted only if that file is the located one being replaced. An empty located_file never
  // equals a path, so without one a differing file is refused.
  bool identical = false;
  VANTOR_TRY(bool occupied, regular_file_exists(staged.destination));
  if (occupied) {
    VANTOR_TRY(std::string present, hash_managed_file(staged.destination));
    identical = ascii_iequals(present, sha512);
    if (!identical && staged.located_file != staged.destination)
      return fail(format_context("Refusing to overwrite an unmanaged content file: {}",
                                 staged.destination));
  }
  // Set only once every check has passed.
  staged.staged_sha512 = std::move(sha512);
  staged.already_in_place = identical;
  return {};
}

}  // namespace

Result<bool> local_file_matches(const std::filesystem::path& path,
                                const modrinth::VersionFile& file) {
  // Goes from cheap to costly: existence, then size, then a digest, so a file of the wrong size is
  // never hashed. SHA-1 counts only when no SHA-512 is published, and without either the file is
  // not reused.
  VANTOR_TRY(bool exists, regular_file_exists(path));
  if (!exists) return false;
  VANTOR_TRY(uint64_t size, size_of_file(path));
  if (size != file.size) return false;
  if (auto sha512 = file.hashes.find("sha512"); sha512 != file.hashes.end()) {
    VANTOR_TRY(std::string actual, hash_managed_file(path));
    return ascii_iequals(actual, sha512->second);
  }
  if (auto sha1 = file.hashes.find("sha1"); sha1 != file.hashes.end()) {
    VANTOR_TRY(std::string actual, file_digest_hex(path, DigestKind::Sha1, never_cancelled()));
    return ascii_iequals(actual, sha1->second);
  }
  return false;
}

Status download_content_file(const download::DownloadClient& client,
                             const modrinth::VersionFile& file,
                             const std::filesystem::path& staged_path,
                             const ProgressSink& reporter) {
  VANTOR_TRY(ContentChecksum checksum, choose_content_checksum(file));
  // The row shows the published name, never the staging name.
  const std::string published = file.filename;
  const std::string staging_name = lossy_utf8(staged_path.filename().native());
  // Captures copies, so the sink does not depend on this call's locals.
  ProgressSink renamed = [reporter, published, staging_name](ProgressEvent event) {
    event.detail = published;
    // Continues behind the inserted name, as the published name may contain the staging name. With
    // "artifact-0" published as "artifact-0.jar", the label "Downloading artifact-0" matches at
    // 12, and the search resumes at 12 + 14 = 26, the end. Resuming at 12 would never finish. An
    // empty staging name would match everywhere, hence the guard.
    for (size_t at = event.label.find(staging_name);
         !staging_name.empty() && at != std::string::npos;
         at = event.label.find(staging_name, at + published.size()))
      event.label.replace(at, staging_name.size(), published);
    send_progress(reporter, std::move(event));
  };
  return download::download_verified_file(client, file.url, staged_path, checksum, file.size,
                                          renamed);
}

Result<StagedContent> stage_content_file(const download::DownloadClient& client,
                                         const TransferGroup& group, size_t index,
                                         const StagedContent& staged) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  set_transfer_item_state(group, index, TransferState::Downloading);
  // Work happens on a copy, so a failure leaves the caller's item as it was.
  StagedContent out = staged;
  Status done = stage_one(client, group, index, out);
  if (!done) {
    // The flag decides the state, not the error: any failure after a cancellation shows as
    // Cancelled.
    set_transfer_item_state(
        group, index, is_cancelled(client) ? TransferState::Cancelled : TransferState::Failed);
    return std::unexpected(std::move(done.error()));
  }
  set_transfer_item_state(group, index, TransferState::Complete);
  return out;
}

Result<std::vector<StagedContent>> stage_content_files(const download::DownloadClient& client,
                                                       const TransferGroup& group,
                                                       const std::vector<StagedContent>& items,
                                                       size_t concurrency) {
  return download::run_download_pool(
      std::span<const StagedContent>(items), concurrency, client.cancel,
      [&](size_t index, const StagedContent& staged, const CancelFlag&) {
        // The worker's flag argument is unused, because stage_content_file reads client.cancel,
        // which the pool is given as well.
        return stage_content_file(client, group, index, staged);
      });
}

std::vector<TransferEntry> staging_transfer_entries(const std::vector<StagedContent>& items) {
  std::vector<TransferEntry> entries;
  entries.reserve(items.size());
  // One row per item in the same order, so an item's index is also its row index.
  for (const auto& staged : items)
    entries.push_back(TransferEntry{
        fmt::format("{}/{}", content_kind_folder(staged.item.kind), staged.item.file.filename),
        staged.item.file.size});
  return entries;
}

std::optional<std::string> fetch_icon_unless_cancelled(const CancelFlag& cancel,
                                                       std::string_view icon_url,
                                                       const download::HttpTestOptions& test) {
  // Checked only before the fetch, which does not receive the flag.
  if (cancel.is_cancelled()) return std::nullopt;
  return image_http::fetch_content_icon(icon_url, test);
}

std::vector<StagedDigest> staged_file_digests(const std::vector<StagedContent>& items,
                                              ContentKind kind) {
  // Expects items returned by staging; before that staged_sha512 is not filled in. The published
  // size is correct here because staging compared it with the file.
  std::vector<StagedDigest> digests;
  for (const auto& staged : items)
    if (staged.item.kind == kind)
      digests.push_back(StagedDigest{lossy_utf8(staged.destination.filename().native()),
                                     staged.staged_sha512, staged.item.file.size});
  return digests;
}

}  // namespace vantor::game::content_install
