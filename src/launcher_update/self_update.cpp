/*
 * Looks for a newer signed launcher release and stores it for the supervisor. The check turns the
 * feed body into an offer step by step: envelope, signature, manifest, version, platform target
 * and payload limits, and the first step that fails ends it. The download takes that offer, stores
 * the executable under its hash and writes the pending record last, so the record is the signal
 * that the release is complete. The overloads with a cancel flag supply the shared HTTP client and
 * call the ones with a client factory.
 */
#include "launcher_update/self_update.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "game/download/request.h"
#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "launcher_update/launcher_executable.h"
#include "launcher_update/update_signature.h"
#include "platform/system_info.h"
#include "records/json.h"

namespace vantor::launcher_update {

namespace download = game::download;

// Has to equal a key of the manifest's `targets` exactly; an `os_name` of "linux" with an `arch`
// of "x86_64" gives "linux-x86_64". A name the manifest lacks reads as no update, not as an error.
std::string update_target_name() {
  const auto& system = platform::system_info();
  return fmt::format("{}-{}", system.os_name, system.arch);
}

Result<std::optional<UpdateOffer>> fetch_launcher_update(const UpdateFeed& feed,
                                                         const ClientFactory& make_client,
                                                         std::string_view own_version) {
  // Without a key nothing could be trusted, so nothing is asked for.
  if (feed.public_key.empty()) return fail(std::string(kNoUpdateKey));
  auto feed_url = download::parse_url(feed.url);
  if (!feed_url)
    return fail(std::move(feed_url.error()).context("Invalid launcher update feed URL"));
  // This URL is also the base for the executable's URL below, so what is demanded here shapes the
  // download too.
  if (feed_url->scheme() != "https" || !feed_url->has_host() || feed_url->host().empty() ||
      feed_url->has_credentials() || feed_url->query() || feed_url->fragment())
    return fail("Launcher update feed requires an HTTPS URL without credentials or parameters");
  auto key = base64_decode_strict(feed.public_key);
  if (!key) return fail(std::move(key.error()).context("Read the launcher's update key"));

  VANTOR_TRY(download::DownloadClient client, make_client());
  VANTOR_TRY(std::string body, download::fetch_bytes_limited(client, feed_url->href()));
  // Exactly 65536 bytes still pass; one more is refused before any JSON is read.
  if (body.size() > kUpdateFeedLimit) return fail("Update manifest is too large");
  auto envelope = records::read_json_document<Envelope>(body);
  if (!envelope) return fail(std::move(envelope.error()).context("Read update envelope"));
  // The signature covers the decoded manifest bytes, not their base64 text. The same bytes are
  // parsed afterwards, so what was verified is what is read.
  VANTOR_TRY(std::string manifest_bytes, base64_decode_strict(envelope->manifest));
  VANTOR_TRY(std::string signature, base64_decode_strict(envelope->signature));
  if (!verify_ed25519(*key, signature, manifest_bytes))
    return fail("Launcher update signature is invalid");

  // Trusted from here on.
  auto manifest = records::read_json_document<Manifest>(manifest_bytes);
  if (!manifest) return fail(std::move(manifest.error()).context("Read signed update manifest"));
  if (manifest->schema != kUpdateManifestSchema) return fail("Unsupported launcher update manifest");
  // Nothing newer and no build for this platform are ordinary answers, so both return an empty
  // optional. The payload is examined only after them, and a malformed entry for another platform
  // does not fail the check.
  if (!is_newer_version(manifest->version, own_version)) return std::nullopt;
  auto target = manifest->targets.find(update_target_name());
  if (target == manifest->targets.end()) return std::nullopt;
  const Payload& payload = target->second;
  if (payload.size == 0 || payload.size > kUpdatePayloadLimit)
    return fail("Invalid launcher update size");
  // Checked before use, because the checksum becomes part of the download's file name here and of
  // the path in the release store later.
  if (!is_release_identity(payload.sha256)) return fail("Invalid launcher update checksum");
  const std::string file_name = fmt::format("vantor-{}.bin", payload.sha256);
  // Resolved against the feed URL, the bare file name replaces only the last path segment:
  // `/updates/release.json` leads to `/updates/vantor-<sha256>.bin` on the same host.
  VANTOR_TRY(download::Url url, download::parse_url(file_name, &*feed_url));
  return UpdateOffer{Release{manifest->version, payload}, url.href()};
}

Result<std::optional<UpdateOffer>> fetch_launcher_update(SharedCancelFlag cancel) {
  // The lambda may hold `cancel` by reference because the factory is called before this function
  // returns.
  return fetch_launcher_update(
      built_in_update_feed(), [&] { return download::shared_http_client(cancel); },
      VANTOR_VERSION);
}

Status download_launcher_update(const LauncherInstallation& installation,
                                const UpdateOffer& offer, const ClientFactory& make_client,
                                const game::ProgressSink& progress) {
  const Payload& payload = offer.release.payload;
  VANTOR_TRY(std::filesystem::path target, release_executable_path(installation, payload.sha256));
  VANTOR_TRY(download::DownloadClient client, make_client());
  VANTOR_TRY_VOID(download::download_verified_file(
      client, offer.url, target,
      download::ExpectedChecksum{download::DigestKind::Sha256, payload.sha256}, payload.size,
      progress));
  // Examines the file as it now lies in the store, including its kind, which a checksum of the
  // transferred bytes would not cover.
  if (auto verified = verify_launcher_executable(target, payload); !verified)
    return fail(std::move(verified.error())
                    .context("Downloaded launcher did not match the signed update"));
  // Verified: the supervisor may start it once it has checked it again.
  VANTOR_TRY_VOID(make_launcher_executable(target));
  // The last point at which cancelling has an effect: the executable stays in the store, but no
  // pending record is written for it.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  return write_version_record(installation.dir / kPendingRecordName, offer.release);
}

Status download_launcher_update(const LauncherInstallation& installation,
                                const UpdateOffer& offer, SharedCancelFlag cancel,
                                const game::ProgressSink& progress) {
  return download_launcher_update(
      installation, offer, [&] { return download::shared_http_client(cancel); }, progress);
}

}  // namespace vantor::launcher_update
