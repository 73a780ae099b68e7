/*
 * Decides which hosts pack downloads may come from, which declared digests are enough, and
 * computes SHA-512 for files on disk. is_trusted_pack_host is the core test on a parsed URL;
 * is_trusted_download_url adds limits for URLs given as text, and require_trusted_download_url
 * turns its answer into an error. Hashing by path opens the file and hands the descriptor to
 * hash_fd_cancellable.
 */
#include "game/modpack/pack_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "platform/files.h"

namespace vantor::game::modpack {

namespace {

// A host with needs_redirect is accepted only as the target of a redirect, and one with needs_ftb
// only for FTB packs.
struct TrustedHost {
  std::string_view host;
  bool needs_ftb;
  bool needs_redirect;
};

constexpr std::array kDownloadHosts{
    TrustedHost{kModrinthCdnHost, false, false},       TrustedHost{kGithubWebHost, false, false},
    TrustedHost{kGitlabWebHost, false, false},         TrustedHost{kGithubRawHost, false, false},
    TrustedHost{kFtbCdnHost, true, false},             TrustedHost{kFtbFilesHost, true, false},
    TrustedHost{kCurseForgeEdgeHost, true, false},     TrustedHost{kCurseForgeMediaHost, true, false},
    TrustedHost{kCurseForgeMediaFilesHost, true, false},
    TrustedHost{kGithubObjectsHost, false, true},      TrustedHost{kGithubReleaseAssetsHost, false, true},
    TrustedHost{kGithubReleasesHost, false, true},
};

}  // namespace

bool is_trusted_pack_host(const download::Url& url, bool api_only, bool redirect, bool ftb) {
  if (url.scheme() != "https" || url.has_credentials()) return false;
  if (url.port() && *url.port() != 443) return false;
  if (!url.has_host() || url.host().empty()) return false;
  const std::string& host = url.host();
  if (api_only) return host == kModrinthApiHost;
  for (const TrustedHost& t : kDownloadHosts) {
    // Entries without a host name are passed over. The other hosts appear once each, so the first
    // match settles the answer.
    if (t.host.empty() || t.host != host) continue;
    if (t.needs_ftb && !ftb) return false;
    if (t.needs_redirect && !redirect) return false;
    return true;
  }
  return false;
}

// Passes redirect as false, so github.com is accepted here but objects.githubusercontent.com is
// not. Query and fragment are refused at this level because is_trusted_pack_host does not look at
// them.
bool is_trusted_download_url(launcher_state::InstanceProvider provider, std::string_view text) {
  if (text.size() > kMaxTrustedDownloadUrlBytes) return false;
  auto url = download::parse_url(text);
  if (!url || url->query() || url->fragment()) return false;
  return is_trusted_pack_host(*url, false, false, provider == launcher_state::InstanceProvider::Ftb);
}

Status require_trusted_download_url(std::string_view url, launcher_state::InstanceProvider provider) {
  if (!is_trusted_download_url(provider, url)) return fail("Untrusted instance download URL");
  return {};
}

Status check_pack_file_hashes(const std::map<std::string, std::string>& hashes, bool ftb_pack) {
  if (hashes.empty()) return fail("A modpack download has no supported mandatory checksum");
  struct Rule {
    std::string_view key;
    size_t digits;
    bool sufficient;
  };
  // A malformed digest fails even beside a good one: a valid sha1 does not excuse a short sha512.
  // Other keys are ignored and do not count as sufficient.
  const Rule rules[] = {{"sha512", 128, true}, {"sha256", 64, ftb_pack}, {"sha1", 40, true}};
  bool sufficient = false;
  for (const Rule& rule : rules) {
    auto it = hashes.find(std::string(rule.key));
    if (it == hashes.end()) continue;
    if (!is_hex_text(it->second, rule.digits))
      return fail(fmt::format("Invalid expected {} hash", rule.key));
    sufficient = sufficient || rule.sufficient;
  }
  if (!sufficient) return fail("A modpack download has no supported mandatory checksum");
  return {};
}

Result<std::string> hash_fd_cancellable(int fd, const CancelFlag& cancel) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  std::vector<char> buffer(download::kHashChunkBytes);
  uint64_t offset = 0;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    // pread leaves the descriptor's own position alone and may return less than a full buffer, so
    // the offset advances by the bytes actually read.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      // Retries at the same offset, after looking at the cancel flag again.
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    download::update_digest(digest, std::span<const char>(buffer.data(), static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
  }
  return download::finish_digest_hex(digest);
}

Result<std::string> hash_file_cancellable(const std::filesystem::path& path, const CancelFlag& cancel) {
  VANTOR_TRY(platform::UniqueFd fd, platform::open_nofollow(path, O_RDONLY | O_NONBLOCK));
  return hash_fd_cancellable(fd.get(), cancel);
}

}  // namespace vantor::game::modpack
