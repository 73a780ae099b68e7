#pragma once

// The HTTPS client of the modpack code, whose redirects stay on the pack host allow-list, and
// the verified download of one pack file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/prepared_pack.h"
#include "game/transfers.h"

namespace vantor::game::modpack {

inline constexpr std::chrono::seconds kModpackConnectTimeout{15};
inline constexpr std::chrono::seconds kModpackReadTimeout{180};
// Addresses a request may have visited before one more redirect is followed.
inline constexpr size_t kModpackRedirectVisitLimit = 4;
inline constexpr uint64_t kMaxPackDownloadBytes = 2147483648ull;
inline constexpr size_t kPackDownloadChunkBytes = 64 * 1024;

// An installed copy that still holds what a download URL serves. `digests` are what the
// caller's own read of it found, by index name ("sha512" with any of "sha1", "sha256").
struct LocalSource {
  std::filesystem::path path;
  uint64_t size = 0;
  std::map<std::string, std::string> digests;
};
// Download URL -> such copies: an update takes unchanged files from the instance instead of
// fetching them again.
using LocalSources = std::map<std::string, std::vector<LocalSource>>;

struct ModpackClient {
  std::shared_ptr<const download::HttpClient> http;
  bool api_only = false;
  bool ftb = false;
};

Status pack_redirect_policy(bool api_only, bool ftb, const download::Url& target,
                            std::span<const download::Url> visited);

// `test` is for tests and vantor-probe only.
Result<ModpackClient> create_modpack_client(bool api_only, bool ftb,
                                            const download::HttpTestOptions& test = {});

// Streams the body into a new file, checking the declared size and digests as bytes arrive,
// then flushes it unless `flush` is false (a caller that flushes many files at once).
// A failed call leaves the file for the caller to remove.
Status download_pack_file(const ModpackClient& client, std::string_view url,
                          const std::filesystem::path& destination, uint64_t declared_size,
                          const std::map<std::string, std::string>& hashes,
                          const SharedCancelFlag& cancel, const ProgressSink& reporter);
// The same into `name` inside an open directory.
Status download_pack_file_at(const ModpackClient& client, std::string_view url, int dir_fd,
                             std::string_view name, uint64_t declared_size,
                             const std::map<std::string, std::string>& hashes,
                             const SharedCancelFlag& cancel, const ProgressSink& reporter,
                             bool flush = true);

Status verify_downloaded_pack_file(const std::filesystem::path& path, const IndexFile& file,
                                   const CancelFlag& cancel);
// `sha512`, when given, gets the file's SHA-512 (computed in the same read, declared or not).
Status verify_downloaded_pack_file_at(int dir_fd, std::string_view name, const IndexFile& file,
                                      const CancelFlag& cancel, std::string* sha512 = nullptr);

// Copies `from` (a regular file of `size` bytes, links not followed) to the new file `name` in
// `dir_fd`; false when that cannot be done.
bool copy_local_source(const std::filesystem::path& from, int dir_fd, const std::string& name,
                       uint64_t size);

// One pack file of an import: downloaded into `game_dir_fd` below its path, verified again on
// disk, and described for the receipt. The row of `group` follows it. It is not flushed: the
// import flushes the whole staging area once before it publishes. A copy from `local` that
// passes the same checks stands in for the download, attributed to the URL it was offered for.
// With `left_in_place`, a local source whose recorded size and digests already pass every
// declared check is not copied at all: its path is stored there and nothing is written.
Result<ReceiptFile> download_pack_item(
    size_t index, const IndexFile& file, const TransferGroup& group, int game_dir_fd,
    const ModpackClient& client, const PreparedPack& pack, const SharedCancelFlag& cancel,
    const LocalSources* local = nullptr,
    std::optional<std::filesystem::path>* left_in_place = nullptr);

}  // namespace vantor::game::modpack
