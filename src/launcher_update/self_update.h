#pragma once

// The signed release feed: the check that finds a newer release for this platform, and the
// download that stores its executable and names it in `pending.json`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/transfers.h"
#include "launcher_update/version_records.h"

namespace vantor::launcher_update {

// A feed body above this is refused before it is parsed.
inline constexpr uint64_t kUpdateFeedLimit = 64 * 1024;
// The largest executable an offer may name.
inline constexpr uint64_t kUpdatePayloadLimit = 256ull * 1024 * 1024;
inline constexpr uint32_t kUpdateManifestSchema = 1;
inline constexpr std::string_view kUpdateFeedPath = "/updates/release.json";
inline constexpr std::string_view kNoUpdateKey =
    "This build takes no launcher updates: it was built without an update key.";

// Where the feed lives and the Ed25519 key its manifests are signed with (standard base64 of
// the 32 key bytes). The program's own come from the build (VANTOR_UPDATE_HOST,
// VANTOR_UPDATE_PUBLIC_KEY), so each maker builds in its own; a build without a key has an
// empty one and takes no updates.
struct UpdateFeed {
  std::string url;
  std::string public_key;
};
UpdateFeed built_in_update_feed();

// The manifest's key for the executable of this platform: "<os>-<architecture>".
std::string update_target_name();

struct UpdateOffer {
  Release release;
  std::string url;  // the feed URL with its last segment replaced by vantor-<sha256>.bin
};

using ClientFactory = std::function<Result<game::download::DownloadClient>()>;

// None when the signed manifest offers nothing newer than `own_version` for this platform.
// Nothing of the manifest is looked at before its signature has been verified. A feed without
// a key fails with kNoUpdateKey before any client is made.
Result<std::optional<UpdateOffer>> fetch_launcher_update(const UpdateFeed& feed,
                                                         const ClientFactory& client,
                                                         std::string_view own_version);
// The built-in feed over the shared HTTPS client, against this program's version.
Result<std::optional<UpdateOffer>> fetch_launcher_update(SharedCancelFlag cancel);

// Stores the offer's executable under its identity, verified by size and SHA-256, then
// writes `pending.json`; a cancelled or failed download never writes it.
Status download_launcher_update(const LauncherInstallation& installation,
                                const UpdateOffer& offer, const ClientFactory& client,
                                const game::ProgressSink& progress);
Status download_launcher_update(const LauncherInstallation& installation,
                                const UpdateOffer& offer, SharedCancelFlag cancel,
                                const game::ProgressSink& progress);

}  // namespace vantor::launcher_update
