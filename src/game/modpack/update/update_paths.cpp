/*
 * Turns a pack path into a checked location inside an instance and reports what the file there
 * holds. locate_pack_file ties the steps together: it strips the disabled suffix, has
 * join_pack_path check the parents, then has hash_bounded_file read the enabled name and, for
 * content, the disabled one. The stamp taken along with a hash lets a later read_file_stamp stand
 * in for a second read of the same bytes. An absent file is a normal result with no digest, while
 * a link, a special file or an oversized one is an error.
 */
#include "game/modpack/update/update_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_trust.h"
#include "platform/file_metadata.h"
#include "platform/files.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

// Walks rel one slash at a time and inspects each parent, so "game/mods/a.jar" checks root/game
// and then root/game/mods. The last component is not inspected; judging what is there is left to
// the caller.
Result<fs::path> join_pack_path(const fs::path& root, std::string_view rel, bool create_parents,
                                std::vector<fs::path>* created) {
  fs::path at = root;
  size_t start = 0;
  for (size_t slash = rel.find('/'); slash != std::string_view::npos;
       start = slash + 1, slash = rel.find('/', start)) {
    if (slash == start) continue;
    at /= std::string(rel.substr(start, slash - start));
    VANTOR_TRY(platform::PathKind kind, platform::inspect_path(at));
    if (kind == platform::PathKind::Absent) {
      // Without create_parents an absent parent is no error: the full path still comes back, and
      // hashing it then reports that no file is there.
      if (!create_parents) continue;
      VANTOR_TRY_VOID(ensure_real_directory(at));
      // Recorded one by one as they are made, so when a deeper parent fails the caller still holds
      // the list of those to remove.
      if (created) created->push_back(at);
      continue;
    }
    if (kind != platform::PathKind::Directory)
      return fail(format_context("Modpack path has an unsafe parent: {}", at));
  }
  return root / std::string(rel);
}

namespace {

// The cast comes before the multiplication so that it runs in 64 bits, which holds nanoseconds
// since 1970 until the year 2262.
int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}

// File times come from the kernel's coarse clock, which moves in ticks: a write in the same
// tick as the last one may leave the change time as it was. A file whose last change lies two
// ticks back cannot be written again without its stamp changing.
bool stamp_settled(const FileStamp& stamp) {
  // If either clock cannot be read the stamp counts as unsettled, which only costs a later read.
  // With a tick of 4 ms, a change 9 ms ago is settled and one exactly 8 ms ago is not; a change
  // time in the future is not either.
  struct timespec now {};
  struct timespec tick {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
    return false;
  return stamp.changed_ns < nanoseconds(now) - 2 * nanoseconds(tick);
}

struct NamedKind {
  std::string_view name;
  download::DigestKind kind;
};
constexpr NamedKind kNamedKinds[] = {{"sha1", download::DigestKind::Sha1},
                                     {"sha256", download::DigestKind::Sha256},
                                     {"sha512", download::DigestKind::Sha512}};

// SHA-512 and every digest named in `also` from one pass over the file: an update reads each
// installed mod once, however many digests the next release declares for it.
Result<NamedDigests> hash_fd_named(int fd, const std::set<std::string>& also,
                                   const CancelFlag& cancel) {
  // SHA-512 always runs because FileDigest is built from it. A name in `also` that kNamedKinds
  // lacks is skipped without an error, so its digest is simply missing from the result.
  std::vector<std::pair<std::string_view, download::RunningDigest>> running;
  for (const NamedKind& k : kNamedKinds)
    if (k.kind == download::DigestKind::Sha512 || also.contains(std::string(k.name)))
      running.emplace_back(k.name, download::RunningDigest::start(k.kind));
  std::vector<char> buffer(download::kHashChunkBytes);
  uint64_t offset = 0;
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    // The offset is kept here and moves by what was really read, so short reads are fine and the
    // descriptor's own position is neither used nor moved. An interrupted read passes the cancel
    // check again before it is retried.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    for (auto& [_, digest] : running)
      download::update_digest(digest, std::span<const char>(buffer.data(), static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
  }
  NamedDigests named;
  for (auto& [name, digest] : running)
    named[std::string(name)] = download::finish_digest_hex(digest);
  return named;
}

}  // namespace

Result<std::optional<FileDigest>> hash_bounded_file(const fs::path& path, const CancelFlag& cancel,
                                                    const std::set<std::string>& also,
                                                    NamedDigests* named,
                                                    std::optional<FileStamp>* stamp) {
  // Cleared before anything can return, so a stamp from an earlier call never survives an absent
  // file or a refusal.
  if (stamp) stamp->reset();
  const auto refused = [&] {
    return fail(format_context("Modpack path is not a bounded regular file: {}", path));
  };
  VANTOR_TRY(platform::PathKind kind, platform::inspect_path(path));
  if (kind == platform::PathKind::Absent) return std::optional<FileDigest>{};
  if (kind != platform::PathKind::RegularFile) return refused();
  // The size and the bytes come from one open file, so a swap after the check cannot slip a
  // link or an unbounded file past it.
  auto fd = platform::open_nofollow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    // The file may vanish or become a link between the inspection and the open. Both cases end as
    // the inspection would have ended them: absent, or refused.
    if (fd.error().os_code() == ENOENT) return std::optional<FileDigest>{};
    if (fd.error().os_code() == ELOOP) return refused();
    return fail(std::move(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail_errno();
  // O_NONBLOCK keeps the open from hanging on a FIFO put there after the inspection, and this
  // check then refuses it. A file of exactly kMaxBoundedPackFileBytes is still accepted.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxBoundedPackFileBytes)
    return refused();
  // Taken before the read, so a write while it runs changes the stamp a later check sees.
  if (stamp && stamp_settled(stamp_of(st))) *stamp = stamp_of(st);
  VANTOR_TRY(NamedDigests digests, hash_fd_named(fd->get(), also, cancel));
  FileDigest digest{digests["sha512"], static_cast<uint64_t>(st.st_size)};
  // The SHA-512 was copied into `digest` above, so the map can drop it and hold only digests the
  // caller asked for.
  if (!also.contains("sha512")) digests.erase("sha512");
  if (named) *named = std::move(digests);
  return std::optional<FileDigest>{std::move(digest)};
}

// A failed lstat also gives none, which never equals a recorded stamp, so publish_update_plan
// falls back to hashing.
std::optional<FileStamp> read_file_stamp(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

// The suffix goes only when the path classifies as disabled content; on other files ".disabled" is
// part of the name and stays.
std::string strip_disabled_suffix(std::string_view pack_path) {
  if (pack_path.ends_with(kDisabledSuffix)) {
    auto c = classify_content_path(pack_path);
    if (c && !c->enabled) pack_path.remove_suffix(kDisabledSuffix.size());
  }
  return std::string(pack_path);
}

Result<LocatedPackFile> locate_pack_file(const fs::path& instance_dir, std::string_view pack_path,
                                         const CancelFlag& cancel,
                                         const std::set<std::string>& also) {
  // The base key is the enabled name whichever form pack_path has, so both forms lead to the same
  // pair of candidates.
  const std::string base = "game/" + strip_disabled_suffix(pack_path);
  VANTOR_TRY(fs::path base_path, join_pack_path(instance_dir, base, false));
  NamedDigests base_also;
  std::optional<FileStamp> base_stamp;
  VANTOR_TRY(auto base_digest, hash_bounded_file(base_path, cancel, also, &base_also, &base_stamp));
  // Only content has a disabled form, so for other files the search ends with the base name.
  if (!classify_content_path(pack_path))
    return LocatedPackFile{base, std::move(base_digest), std::move(base_also), base_stamp};
  const std::string disabled = base + std::string(kDisabledSuffix);
  VANTOR_TRY(fs::path disabled_path, join_pack_path(instance_dir, disabled, false));
  NamedDigests disabled_also;
  std::optional<FileStamp> disabled_stamp;
  VANTOR_TRY(auto disabled_digest,
             hash_bounded_file(disabled_path, cancel, also, &disabled_also, &disabled_stamp));
  // With two copies nothing tells which one is in use, so the lookup fails instead of picking one.
  if (base_digest && disabled_digest)
    return fail(fmt::format("Both enabled and disabled copies exist: {}", pack_path));
  if (disabled_digest)
    return LocatedPackFile{disabled, std::move(disabled_digest), std::move(disabled_also),
                           disabled_stamp};
  // Also reached when neither copy exists: the key then names the enabled place and the digest is
  // empty.
  return LocatedPackFile{base, std::move(base_digest), std::move(base_also), base_stamp};
}

std::optional<ProjectIdentity> receipt_file_project(const ReceiptFile& file) {
  auto c = classify_content_path(file.path);
  if (!c) return std::nullopt;
  // ftb_project wins when a file carries both ids. The content kind is part of the identity, so
  // equal ids of different kinds stay distinct.
  if (file.ftb_project) return ProjectIdentity{c->kind, *file.ftb_project};
  if (file.project_id) return ProjectIdentity{c->kind, *file.project_id};
  return std::nullopt;
}

bool is_user_data_path(std::string_view pack_path) {
  // The shortest possible match is the six characters of "saves/", so anything shorter is ruled
  // out before the lower-case copy is made.
  if (pack_path.size() < 6) return false;
  const std::string lower = ascii_lower(pack_path);
  static constexpr std::array<std::string_view, 4> kFiles = {"options.txt", "optionsof.txt",
                                                             "servers.dat", "servers.dat_old"};
  // The whole path must match, in any letter case: "Options.txt" counts, while
  // "config/options.txt" stays a pack file.
  for (auto name : kFiles)
    if (lower == name) return true;
  // The slash belongs to the prefix, so "saves/world/level.dat" matches but "saves_old/level.dat"
  // does not.
  return lower.starts_with("saves/") || lower.starts_with("screenshots/");
}

}  // namespace vantor::game::modpack
