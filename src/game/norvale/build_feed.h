#pragma once

// The list of signed official companion builds the user picks from: read from the client
// repository's releases, kept only when the official key signed them and their checksums
// name this platform's archive, stored for the next run without network.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/norvale/build_records.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"

namespace vantor::game::norvale {

inline constexpr std::string_view kStoredFeedName = "catalog-official.json";
inline constexpr size_t kRecentReleasesPerPage = 40;
inline constexpr std::string_view kOtherPublisher =
    "The official Norvale feed returned a build signed by another publisher";
inline constexpr std::string_view kNoBuildsForPlatform =
    "No signed Norvale builds are available for this platform";

// norvale/catalog-official.json under the game-data directory.
std::filesystem::path stored_feed_path(const std::filesystem::path& data_dir);

// "Nightly 2025-01-02 · abc1234" gives nightly-2025-01-02-abc1234; any other name none.
std::optional<std::string> nightly_identity_from_release_name(std::string_view name);

// The builds the official list signed and whose checksums name this platform's archive.
BuildList keep_verified_official_builds(const BuildList& builds,
                                        const TrustKeys& keys = built_in_trust_keys());

// The verified builds of the feed, stored on success; on a fault the stored list, re-checked,
// or the fault when nothing stored survives the check. Never empty.
Result<BuildList> fetch_official_norvale_builds(const download::DownloadClient& client,
                                                const std::filesystem::path& data_dir,
                                                const NorvaleServices& services,
                                                const TrustKeys& keys = built_in_trust_keys());

}  // namespace vantor::game::norvale
