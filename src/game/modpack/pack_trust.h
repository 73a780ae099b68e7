#pragma once

// The one host allow-list for URLs taken from packs, receipts and archives, the rule for the
// digests a pack file must declare, and the hashing of files the modpack code verifies.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/url.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kModrinthApiHost = "api.modrinth.com";
inline constexpr std::string_view kModrinthCdnHost = "cdn.modrinth.com";
inline constexpr std::string_view kModrinthWebHost = "modrinth.com";
inline constexpr std::string_view kGithubWebHost = "github.com";
inline constexpr std::string_view kGitlabWebHost = "gitlab.com";
inline constexpr std::string_view kGithubRawHost = "raw.githubusercontent.com";
inline constexpr std::string_view kGithubObjectsHost = "objects.githubusercontent.com";
inline constexpr std::string_view kGithubReleaseAssetsHost = "release-assets.githubusercontent.com";
inline constexpr std::string_view kGithubReleasesHost = "github-releases.githubusercontent.com";
inline constexpr std::string_view kCurseForgeEdgeHost = "edge.forgecdn.net";
inline constexpr std::string_view kCurseForgeMediaHost = "media.forgecdn.net";
inline constexpr std::string_view kCurseForgeMediaFilesHost = "mediafilez.forgecdn.net";
// The FTB file hosts are not known yet; empty matches no host.
inline constexpr std::string_view kFtbCdnHost = "";
inline constexpr std::string_view kFtbFilesHost = "";

// Longest receipt or archive download URL accepted.
inline constexpr size_t kMaxTrustedDownloadUrlBytes = 8192;

bool is_trusted_pack_host(const download::Url& url, bool api_only, bool redirect, bool ftb);
bool is_trusted_download_url(launcher_state::InstanceProvider provider, std::string_view url);
Status require_trusted_download_url(std::string_view url, launcher_state::InstanceProvider provider);

// The declared digests must name a usable SHA-512 or SHA-1 (SHA-256 counts for FTB packs),
// and every one named must be well formed.
Status check_pack_file_hashes(const std::map<std::string, std::string>& hashes, bool ftb_pack);

// SHA-512 as 128 lower-case hex digits.
Result<std::string> hash_file_cancellable(const std::filesystem::path& path, const CancelFlag& cancel);
// The same over an open descriptor, read from its start.
Result<std::string> hash_fd_cancellable(int fd, const CancelFlag& cancel);

}  // namespace vantor::game::modpack
