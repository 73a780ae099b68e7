/*
 * Fetches pack files over HTTPS or takes them from installed copies, and accepts one only when its
 * size and declared digests match. download_pack_item drives the work for one index entry: it
 * tries local copies first, then the mirrors in order, then fills in a receipt. A downloaded file
 * is hashed while it streams and again from disk, both times against the same digest table. File
 * access goes through a directory descriptor plus a name, and a cancel flag is polled between
 * chunks.
 */
#include "game/modpack/modpack_client.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/network_settings.h"
#include "game/download/verified_download.h"
#include "game/modpack/dir_fd.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;
using download::DigestKind;

namespace {

constexpr std::string_view kCreateModpackClient = "Create modpack HTTPS client";

// One digest the index may declare. The two messages tell apart where a mismatch showed:
// stream_message while the bytes arrived, disk_message when the written file was read back.
struct Declared {
  std::string_view key;
  DigestKind kind;
  std::string_view stream_message;
  std::string_view disk_message;
};
// The order matters in two places: download_pack_file_at pairs its running digests with these rows
// by position, and verification finishes SHA-512 before the others.
constexpr Declared kDigests[] = {
    {"sha512", DigestKind::Sha512, "SHA-512 mismatch; unverified pack file discarded",
     "Downloaded modpack file failed SHA-512 verification"},
    {"sha256", DigestKind::Sha256, "SHA-256 mismatch; unverified pack file discarded",
     "Downloaded modpack file failed SHA-256 verification"},
    {"sha1", DigestKind::Sha1, "SHA-1 mismatch; unverified pack file discarded",
     "Downloaded modpack file failed SHA-1 verification"},
};

}  // namespace

// Runs for each redirect target. Four visited addresses still pass and a fifth refuses, and the
// target must also be on the allow-list for this client's api_only and ftb settings.
Status pack_redirect_policy(bool api_only, bool ftb, const download::Url& target,
                            std::span<const download::Url> visited) {
  if (visited.size() > kModpackRedirectVisitLimit || !is_trusted_pack_host(target, api_only, true, ftb))
    return fail("Refusing an untrusted modpack redirect");
  return {};
}

Result<ModpackClient> create_modpack_client(bool api_only, bool ftb, const download::HttpTestOptions& test) {
  auto builder = download::build_http_client();
  if (!builder) return fail(std::move(builder.error()).context(std::string(kCreateModpackClient)));
  // The redirect rule copies both flags, since it is called during later requests, when this
  // function's arguments are gone.
  builder->https_only(true)
      .user_agent(std::string(download::kModpackImporterUserAgent))
      .connect_timeout(kModpackConnectTimeout)
      .request_timeout(kModpackReadTimeout)
      .redirect_rule([api_only, ftb](const download::Url& target, std::span<const download::Url> visited) {
        return pack_redirect_policy(api_only, ftb, target, visited);
      });
  auto http = builder->build(test);
  if (!http) return fail(std::move(http.error()).context(std::string(kCreateModpackClient)));
  return ModpackClient{std::move(*http), api_only, ftb};
}

// Refuses bad hashes, an oversized declaration or an untrusted host before any connection is made.
// After that the body is written and hashed chunk by chunk, so the file exists under its final
// name before it is known to be good; success is the only sign that it may be used.
Status download_pack_file_at(const ModpackClient& client, std::string_view url, int dir_fd,
                             std::string_view name, uint64_t declared_size,
                             const std::map<std::string, std::string>& hashes,
                             const SharedCancelFlag& cancel, const ProgressSink& reporter,
                             bool flush) {
  VANTOR_TRY_VOID(check_pack_file_hashes(hashes, client.ftb));
  if (declared_size > kMaxPackDownloadBytes) return fail("File exceeds download limit");
  VANTOR_TRY(download::Url parsed, download::parse_url(url));
  if (!is_trusted_pack_host(parsed, false, false, client.ftb)) return fail("Untrusted modpack download URL");
  VANTOR_TRY_VOID(check_cancelled(cancel));
  const std::string file_name(name);
  send_progress(reporter,
                set_event_detail(progress_stage_event("Connecting to pack download server…", 0, 0), file_name));
  VANTOR_TRY(download::HttpResponse response, client.http->get(url, cancel));
  const std::string label = "Downloading " + file_name;
  send_progress(reporter, progress_transfer_event(label, 0, declared_size));
  // A reply without a Content-Length is accepted here, because the byte count below settles the
  // size anyway. One that states a different length fails before the file is created.
  if (auto length = response.content_length(); length && *length != declared_size)
    return fail("Download Content-Length does not match manifest");
  VANTOR_TRY(platform::UniqueFd out, create_file_at(dir_fd, name, true));

  // A digest that is not declared still gets an entry, started with no kind, so that digests[i]
  // keeps matching kDigests[i] in the check after the loop.
  std::vector<download::RunningDigest> digests;
  for (const Declared& d : kDigests)
    digests.push_back(download::RunningDigest::start(hashes.count(std::string(d.key)) ? std::optional(d.kind)
                                                                                      : std::nullopt));
  std::vector<char> buffer(kPackDownloadChunkBytes);
  uint64_t total = 0;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(size_t n, response.read(std::span<char>(buffer.data(), buffer.size())));
    if (n == 0) break;
    // total never exceeds declared_size, so the subtraction cannot wrap. With 100000 bytes
    // declared and 65536 received, 34464 remain, and a chunk of 34465 is refused before any of it
    // is written.
    if (n > declared_size - total) return fail("Download exceeds the declared size");
    total += n;
    VANTOR_TRY_VOID(platform::write_fd_all(out.get(), std::string_view(buffer.data(), n)));
    for (auto& d : digests) download::update_digest(d, std::span<const char>(buffer.data(), n));
    send_progress(reporter, progress_transfer_event(label, total, declared_size));
  }
  send_progress(reporter, progress_stage_event("Verifying downloaded pack file", 0, 0));
  // The loop already stops a body that is too long, so this catches one that ended early.
  if (total != declared_size) return fail("Download size mismatch");
  for (size_t i = 0; i < digests.size(); ++i) {
    auto it = hashes.find(std::string(kDigests[i].key));
    if (it == hashes.end()) continue;
    if (!ascii_iequals(download::finish_digest_hex(digests[i]), it->second))
      return fail(std::string(kDigests[i].stream_message));
  }
  send_progress(reporter, progress_stage_event("Saving verified pack file", 0, 0));
  // A caller that passes false must flush the file itself before relying on it to survive a crash.
  if (flush) VANTOR_TRY_VOID(platform::fsync_fd(out.get()));
  out.reset();
  // A cancel that arrives during the last steps still fails the call, although the file is
  // complete by then.
  return check_cancelled(cancel);
}

Status download_pack_file(const ModpackClient& client, std::string_view url, const fs::path& destination,
                          uint64_t declared_size, const std::map<std::string, std::string>& hashes,
                          const SharedCancelFlag& cancel, const ProgressSink& reporter) {
  // A bare file name has no parent path, so "pack.zip" is placed in the current directory. The
  // parent must exist already, as nothing here creates it.
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  VANTOR_TRY(platform::UniqueFd dir, platform::open_nofollow(parent, O_RDONLY | O_DIRECTORY));
  return download_pack_file_at(client, url, dir.get(), destination.filename().string(), declared_size,
                               hashes, cancel, reporter);
}

// Rechecks a file by what is on disk, not by what was received. Type and size come first because
// they are cheap and spare hashing a file that cannot match.
Status verify_downloaded_pack_file_at(int dir_fd, std::string_view name, const IndexFile& file,
                                      const CancelFlag& cancel, std::string* sha512) {
  const std::string n(name);
  struct stat st{};
  if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != file.file_size)
    return fail("Downloaded modpack file has incorrect type or size");
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from waiting should the
  // name be a FIFO by now.
  const int raw = ::openat(dir_fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return fail_errno();
  platform::UniqueFd fd(raw);
  // Every digest from one read of the file: a pack's mods add up to hundreds of megabytes.
  struct Running {
    const Declared* declared;
    const std::string* expected;  // null: computed only for `sha512`
    download::RunningDigest digest;
  };
  std::vector<Running> running;
  for (const Declared& d : kDigests) {
    auto it = file.hashes.find(std::string(d.key));
    // SHA-512 is computed when the caller asks for it, even if the index declares only SHA-1. It
    // then has no expected value and cannot cause a mismatch.
    const bool wanted = sha512 && d.kind == DigestKind::Sha512;
    if (it == file.hashes.end() && !wanted) continue;
    running.push_back({&d, it == file.hashes.end() ? nullptr : &it->second,
                       download::RunningDigest::start(d.kind)});
  }
  std::vector<char> buffer(kPackDownloadChunkBytes);
  uint64_t offset = 0;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    // The offset is passed explicitly and moves only after a successful read, so an interrupted
    // call is repeated at the same place without skipping or hashing bytes twice.
    const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_errno();
    if (got == 0) break;
    for (Running& r : running)
      download::update_digest(r.digest, std::span<const char>(buffer.data(), static_cast<size_t>(got)));
    offset += static_cast<uint64_t>(got);
  }
  for (Running& r : running) {
    std::string actual = download::finish_digest_hex(r.digest);
    if (r.expected && !ascii_iequals(actual, *r.expected))
      return fail(std::string(r.declared->disk_message));
    // SHA-512 is finished first, so the caller's string may already be set when a later digest
    // fails. Its value counts only if the call succeeds.
    if (sha512 && r.declared->kind == DigestKind::Sha512) *sha512 = std::move(actual);
  }
  return {};
}

Status verify_downloaded_pack_file(const fs::path& path, const IndexFile& file, const CancelFlag& cancel) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  VANTOR_TRY(platform::UniqueFd dir, platform::open_nofollow(parent, O_RDONLY | O_DIRECTORY));
  return verify_downloaded_pack_file_at(dir.get(), path.filename().string(), file, cancel);
}

// A private copy, never a link: the live file may be edited after this check, and the staged
// file must stay what was verified. A clone shares blocks only until either side is written.
bool copy_local_source(const fs::path& from, int dir_fd, const std::string& name, uint64_t size) {
  auto source = platform::open_nofollow(from, O_RDONLY | O_NONBLOCK);
  if (!source) return false;
  struct stat st {};
  if (::fstat(source->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != size)
    return false;
  // O_EXCL makes the copy fail if the name is taken, so an existing file is never written over.
  const int raw =
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (raw < 0) return false;
  platform::UniqueFd out(raw);
  // A clone needs support from the file system and both files on the same one. When it is refused,
  // the bytes are copied below instead.
  if (::ioctl(out.get(), FICLONE, source->get()) == 0) return true;
  uint64_t copied = 0;
  while (copied < size) {
    // Null offsets make the kernel advance both descriptors' own positions, so a short copy
    // continues where it stopped. Zero means the source ended before size bytes, which counts as
    // failure.
    const ssize_t n = ::copy_file_range(source->get(), nullptr, out.get(), nullptr,
                                        static_cast<size_t>(size - copied), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    copied += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

// Whether the digests a caller read from a copy answer every digest the index declares, as the
// check of a download would: a declared digest that was not read is not taken on trust.
bool recorded_digests_pass(const LocalSource& source, const IndexFile& file) {
  // SHA-512 is required even when the index does not declare it, because the receipt takes it from
  // here when the file itself is not read again.
  if (source.size != file.file_size || !source.digests.contains("sha512")) return false;
  for (const Declared& d : kDigests) {
    auto declared = file.hashes.find(std::string(d.key));
    if (declared == file.hashes.end()) continue;
    auto read = source.digests.find(std::string(d.key));
    if (read == source.digests.end() || !ascii_iequals(read->second, declared->second))
      return false;
  }
  return true;
}

// The URL whose local copy now sits at `name`, verified, or, with `left_in_place`, whose copy
// passed on its recorded digests and stays where it is; none when no copy passed.
std::optional<std::string> take_local_source(const LocalSources& local, const IndexFile& file,
                                             int dir_fd, std::string_view name,
                                             const CancelFlag& flag, std::string& sha512,
                                             std::optional<fs::path>* left_in_place) {
  const std::string n(name);
  for (const std::string& url : file.downloads) {
    auto it = local.find(url);
    if (it == local.end()) continue;
    for (const LocalSource& copy : it->second) {
      // Returning none on a cancel does not start a download: the caller checks the flag again
      // before its first request.
      if (flag.is_cancelled()) return std::nullopt;
      // Recorded digests are considered only when the caller can accept a file that stays where it
      // is. Otherwise the copy is made and hashed like a download.
      if (left_in_place && recorded_digests_pass(copy, file)) {
        sha512 = ascii_lower(copy.digests.at("sha512"));
        *left_in_place = copy.path;
        return url;
      }
      // A successful copy proves nothing about the content, so it is verified under its new name.
      // If either step fails, the name is removed below, which lets the next copy or a mirror
      // create it afresh.
      if (copy_local_source(copy.path, dir_fd, n, file.file_size) &&
          verify_downloaded_pack_file_at(dir_fd, name, file, flag, &sha512))
        return url;
      ::unlinkat(dir_fd, n.c_str(), 0);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ReceiptFile> download_pack_item(size_t index, const IndexFile& file,
                                       const TransferGroup& group, int game_dir_fd,
                                       const ModpackClient& client, const PreparedPack& pack,
                                       const SharedCancelFlag& cancel, const LocalSources* local,
                                       std::optional<fs::path>* left_in_place) {
  const CancelFlag& flag = cancel ? *cancel : never_cancelled();
  // The steps sit in a lambda so that an early return from any of them ends up below, where the
  // row gets its final state and the error gets the file's path.
  auto body = [&]() -> Result<ReceiptFile> {
    VANTOR_TRY_VOID(check_cancelled(flag));
    set_transfer_item_state(group, index, TransferState::Downloading);
    const auto [dir_part, name] = split_parent(file.path);
    VANTOR_TRY(platform::UniqueFd dir, make_dirs_at(game_dir_fd, dir_part));
    const ProgressSink reporter = make_item_reporter(group, index);
    std::optional<ErrorChain> last;
    std::string used;
    std::string local_sha512;
    std::optional<std::string> local_url;
    if (local)
      local_url =
          take_local_source(*local, file, dir.get(), name, flag, local_sha512, left_in_place);
    if (local_url) used = *local_url;
    for (const std::string& url : file.downloads) {
      if (local_url) break;
      VANTOR_TRY_VOID(check_cancelled(flag));
      send_progress(reporter, progress_transfer_event("Connecting", 0, file.file_size));
      // Flushing is off here. A failed attempt is unlinked so the next mirror starts with a new
      // file, and only the last mirror's error is kept; a later success clears it.
      Status attempt = download_pack_file_at(client, url, dir.get(), name, file.file_size, file.hashes,
                                             cancel, reporter, false);
      if (attempt) {
        used = url;
        last.reset();
        break;
      }
      const std::string n(name);
      ::unlinkat(dir.get(), n.c_str(), 0);
      last = std::move(attempt.error());
    }
    // With no URLs neither the local lookup nor the loop does anything, so the error has to be set
    // here or the item would pass with nothing fetched.
    if (file.downloads.empty()) last = ErrorChain("No download mirrors available");
    if (last) return fail(std::move(*last));
    ReceiptFile receipt;
    receipt.path = file.path;
    if (!client.ftb) {
      if (auto ids = parse_modrinth_cdn_url(used)) {
        receipt.project_id = ids->first;
        receipt.version_id = ids->second;
      }
    }
    set_transfer_item_state(group, index, TransferState::Verifying);
    // A local source has passed its checks already. One left in place has no file at name, so
    // verifying by name would fail for it.
    if (local_url)
      receipt.sha512 = std::move(local_sha512);
    else
      VANTOR_TRY_VOID(verify_downloaded_pack_file_at(dir.get(), name, file, flag, &receipt.sha512));
    receipt.size = file.file_size;
    receipt.downloads = {used};
    if (auto it = pack.ftb_projects.find(file.path); it != pack.ftb_projects.end())
      receipt.ftb_project = it->second;
    return receipt;
  };
  auto result = body();
  if (result) {
    set_transfer_item_state(group, index, TransferState::Complete);
    return result;
  }
  // The flag decides the state, not the error, so any failure after a cancel shows as cancelled.
  set_transfer_item_state(group, index, flag.is_cancelled() ? TransferState::Cancelled : TransferState::Failed);
  return fail(std::move(result.error()).context("Download " + quoted_text(file.path)));
}

}  // namespace vantor::game::modpack
