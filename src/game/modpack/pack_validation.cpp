/*
 * Takes a modpack archive from disk to a sealed PreparedPack, or to an error.
 * validate_mrpack_archive scans the ZIP directory, parses the index, hashes the overrides, checks
 * the listed downloads, merges the two override layers and ends with seal_prepared_pack. Count,
 * size and ratio limits are tested on declared values before entry data is read, and the reads are
 * then held to limits of their own. Paths are compared in lower case, so names that differ just in
 * case are refused. The sealed snapshot owns the temporary directory, and its destructor passes
 * that on to the clean-up worker.
 */
#include "game/modpack/pack_validation.h"

#include <charconv>
#include <limits>
#include <set>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/url.h"
#include "game/download/verified_download.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"
#include "game/modpack/zip_guard.h"
#include "launcher_state/store/paths.h"
#include "records/json.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

PackSnapshot::~PackSnapshot() {
  // A snapshot that was not sealed has no directory or no sender, so there is nothing to hand
  // over. The lock moves into the request, so it outlives this object.
  if (temp_dir.empty() || !cleanup) return;
  // A worker that no longer takes requests leaves the directory where it is.
  (void)cleanup->send(PackCleanupRequest{temp_dir, keep_temp_dir, {}, std::move(temp_dir_lock)});
}

// For Unix hosts (3) the upper 16 bits are the mode: 0xA1FF0000 gives 0xA1FF, whose type bits
// 0xA000 mean a symbolic link. For DOS hosts (0) bit 0x10 chooses between the directory and
// regular-file types. An empty result means the type is unknown, and validate_mrpack_archive then
// skips its type checks.
std::optional<uint32_t> zip_entry_mode(uint32_t attributes, uint8_t host_system) {
  if (attributes == 0) return std::nullopt;
  if (host_system == 3) return attributes >> 16;
  if (host_system == 0) {
    uint32_t mode = (attributes & 0x10) ? 0040000u : 0100000u;
    if (attributes & 0x01) mode &= ~0xF000u;
    return mode;
  }
  return std::nullopt;
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// from_chars stops at the first non-digit without an error, so `end` must be compared with the end
// of the text. 4294967296 is out of range and gives an empty result.
std::optional<uint32_t> parse_u32(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t a = 0, b = s.size();
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

// Accepts `1.20`, `1.21.4` or `26.1`, and refuses `1.19.4` or `24w14a`. With `minecraft` as the
// lone dependency the loader stays Vanilla and its version empty.
Result<PackGameVersions> validate_pack_game_versions(const std::map<std::string, std::string>& deps) {
  auto mc = deps.find("minecraft");
  if (mc == deps.end()) return fail("Modpack does not declare Minecraft");
  const std::string& v = mc->second;
  VANTOR_TRY_VOID(launcher_state::check_path_component(v));
  std::vector<std::string_view> parts;
  // The split keeps empty parts, so a leading, trailing or doubled dot reaches the digit check
  // below and fails there. The views point into the map's string, which outlives them.
  for (size_t start = 0;;) {
    size_t dot = v.find('.', start);
    parts.push_back(std::string_view(v).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return fail("Modpacks must pin an official numeric Minecraft release");
  for (auto p : parts)
    if (!all_digits(p)) return fail("Modpacks must pin an official numeric Minecraft release");
  const auto major = parse_u32(parts[0]);
  std::optional<uint32_t> minor;
  // For `26.1` the minor number stays empty and the major number decides; `2.5` meets neither
  // condition.
  if (v.starts_with("1.")) minor = parse_u32(parts[1]);
  const bool supported = (v.starts_with("1.") && minor && *minor >= 20) || (major && *major >= 26);
  if (!supported)
    return fail(fmt::format(
        "Modpack requires unsupported Minecraft {}; this launcher supports official 1.20+ releases", v));

  PackGameVersions out;
  out.minecraft = v;
  bool have_loader = false;
  for (const auto& [key, value] : deps) {
    if (key == "minecraft") continue;
    Loader loader;
    if (key == "fabric-loader")
      loader = Loader::Fabric;
    else if (key == "forge")
      loader = Loader::Forge;
    else if (key == "neoforge")
      loader = Loader::NeoForge;
    else
      return fail("Unsupported modpack dependency: " + quoted_text(key));
    // `fabric-loader` together with `forge` fails on `forge`, which the map yields later.
    if (have_loader) return fail("Modpack declares multiple mod loaders");
    have_loader = true;
    VANTOR_TRY_VOID(launcher_state::check_path_component(value));
    out.loader = loader;
    out.loader_version = value;
  }
  return out;
}

// One pass over the entry's bytes, which must be the size its directory entry declares.
Result<std::string> hash_override(const BoundedZip& zip, const OverrideEntry& o,
                                  const CancelFlag& cancel) {
  VANTOR_TRY(BoundedZipEntry entry, zip.open_entry(o.entry));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  std::vector<char> buffer(download::kHashChunkBytes);
  uint64_t read = 0;
  for (;;) {
    VANTOR_TRY_VOID(ensure_not_cancelled(cancel));
    VANTOR_TRY(size_t got, entry.read(std::span<char>(buffer.data(), buffer.size())));
    if (got == 0) break;
    read += got;
    // Tested inside the loop, so an entry that expands past its declared size stops at the first
    // chunk over it. A short entry is caught after the loop.
    if (read > o.size) return fail("Override exceeds declared ZIP size");
    download::update_digest(digest, std::span<const char>(buffer.data(), got));
  }
  if (read != o.size) return fail("Override size mismatch");
  return download::finish_digest_hex(digest);
}

// ASCII folding keeps the length, so paths of another length are passed over without being folded.
// The result is the first match and points into `files`, or is null.
const IndexFile* find_index_file_ignoring_case(std::span<const IndexFile> files, std::string_view path) {
  const std::string wanted = ascii_lower(path);
  for (const auto& f : files)
    if (f.path.size() == path.size() && ascii_lower(f.path) == wanted) return &f;
  return nullptr;
}

Result<PreparedPack> validate_mrpack_archive(platform::TempDir temp_dir, fs::path archive_path,
                                             std::optional<RemoteOrigin> origin, bool ftb_pack,
                                             const SharedCancelFlag& cancel) {
  const CancelFlag& flag = cancel ? *cancel : never_cancelled();
  VANTOR_TRY(std::string archive_sha512, hash_file_cancellable(archive_path, flag));
  Index index;
  std::map<std::string, OverrideEntry> overrides_layer;
  std::map<std::string, OverrideEntry> client_layer;
  uint64_t expanded_total = 0;
  {
    // `zip` lives in this block, so it is gone before the archive path moves into the snapshot.
    VANTOR_TRY(BoundedZip zip, open_bounded_zip(archive_path, cancel, false));
    const uint64_t count = zip.entry_count();
    if (count > kMaxPackArchiveEntries) return fail("Modpack has too many archive entries");
    std::set<std::string> archive_entries;
    std::optional<uint64_t> index_entry;
    for (uint64_t i = 0; i < count; ++i) {
      VANTOR_TRY_VOID(ensure_not_cancelled(flag));
      VANTOR_TRY(ZipEntryInfo info, zip.entry(i));
      // Trailing slashes go first, so a directory `mods/` and a file `Mods` fold to the same key
      // and collide.
      std::string_view trimmed = info.name;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
      VANTOR_TRY_VOID(validate_archive_relative_path(trimmed));
      if (!archive_entries.insert(unicode_lower(trimmed)).second)
        return fail("Duplicate or case-colliding archive entry: " + quoted_text(info.name));
      const auto mode = zip_entry_mode(info.external_attributes, info.host_system);
      // Stands before the directory skip, so a link whose name ends in a slash is refused too.
      if (mode && (*mode & 0xF000) == 0xA000) return fail("Symlinks are not allowed in a modpack");
      if (info.name.ends_with('/')) continue;
      // A regular file's 0x8000 has no bit in the mask and passes, as does a mode without type
      // bits. A pipe (0x1000), a socket (0xC000) or a directory type (0x4000) on a name without a
      // slash fails.
      if (mode && (*mode & 0x7000) != 0) return fail("Special files are not allowed in a modpack");
      if (info.size > kMaxPackEntryBytes) return fail("Archive entry exceeds the 2 GiB limit");
      // Cannot wrap: at most 2 GiB is added to a total already held to 16 GiB.
      expanded_total += info.size;
      if (expanded_total > kMaxExpandedPackBytes) return fail("Expanded modpack exceeds the 16 GiB limit");
      // The floor of 1 avoids dividing by zero. For example, 20971520 bytes packed into 20000 give
      // 1048, over the limit of 1000.
      if (info.size > kRatioCheckedEntryBytes &&
          info.size / std::max<uint64_t>(info.compressed_size, 1) > kMaxCompressionRatio)
        return fail("Suspicious archive compression ratio");
      if (info.name == kMrpackIndexName) {
        index_entry = i;
        if (info.size > kMaxPackIndexBytes) return fail("Modpack index exceeds 8 MiB");
        continue;
      }
      std::map<std::string, OverrideEntry>* layer = nullptr;
      std::string_view rel;
      if (info.name.starts_with(kOverridesPrefix)) {
        layer = &overrides_layer;
        rel = std::string_view(info.name).substr(kOverridesPrefix.size());
      } else if (info.name.starts_with(kClientOverridesPrefix)) {
        layer = &client_layer;
        rel = std::string_view(info.name).substr(kClientOverridesPrefix.size());
      }
      // Other entries are not installed, yet they have passed the checks above and count towards
      // the total.
      if (!layer) continue;
      // The map key is the lower-case path, while the record keeps the spelling to install. The
      // empty digest is filled by the hashing pass below.
      VANTOR_TRY_VOID(check_pack_target_path(rel));
      (*layer)[unicode_lower(rel)] = OverrideEntry{std::string(rel), i, info.size, ""};
    }
    if (!index_entry) return fail("Archive is missing modrinth.index.json");
    VANTOR_TRY(BoundedZipEntry entry, zip.open_entry(*index_entry));
    std::string bytes;
    std::vector<char> buffer(64 * 1024);
    // Lets the text grow to one byte over the limit, so an index of exactly 8 MiB can be told from
    // a longer one. After 128 full reads of 65536 bytes the next request shrinks to 1 byte.
    while (bytes.size() <= kMaxPackIndexBytes) {
      const size_t want = std::min<size_t>(buffer.size(), kMaxPackIndexBytes + 1 - bytes.size());
      VANTOR_TRY(size_t n, entry.read(std::span<char>(buffer.data(), want)));
      if (n == 0) break;
      bytes.append(buffer.data(), n);
    }
    if (bytes.size() > kMaxPackIndexBytes) return fail("Modpack index exceeds 8 MiB");
    VANTOR_TRY(index, add_error_context(records::read_json_document<Index>(bytes), "Parse modrinth.index.json"));
    // The update review tells an override with the bytes an instance already has from one
    // that replaces them; a file the client layer replaces is never installed, so not read.
    for (auto* layer : {&overrides_layer, &client_layer})
      for (auto& [key, o] : *layer) {
        if (layer == &overrides_layer && client_layer.contains(key)) continue;
        VANTOR_TRY(o.sha512, hash_override(zip, o, flag));
      }
  }

  if (index.format_version != 1 || index.game != "minecraft") return fail("Unsupported modpack format or game");
  // Trimmed for the emptiness test alone; the size limit and the stored name use the text as
  // written.
  const std::string trimmed_name = trim(index.name);
  if (trimmed_name.empty() || index.name.size() > kMaxPackNameBytes || index.version_id.empty() ||
      index.version_id.size() > kMaxPackVersionIdBytes || index.summary.size() > kMaxPackSummaryBytes)
    return fail("Invalid modpack identity or summary");
  VANTOR_TRY(PackGameVersions versions, validate_pack_game_versions(index.dependencies));
  if (index.files.size() > kMaxPackIndexFiles) return fail("Modpack has too many downloadable files");

  // Embedded files and downloads share one budget: 15 GiB of archive entries leaves 1 GiB for
  // downloads.
  uint64_t transaction_total = expanded_total;
  std::vector<PackEntry> files;
  std::set<std::string> download_paths;
  uint64_t server_only = 0;
  for (const IndexFile& file : index.files) {
    // These checks run before the side test below, so a malformed server-only file fails the pack
    // too.
    VANTOR_TRY_VOID(check_pack_target_path(file.path));
    if (!download_paths.insert(unicode_lower(file.path)).second)
      return fail("Duplicate or case-colliding download path: " + quoted_text(file.path));
    if (file.file_size > kMaxPackFileBytes) return fail("A modpack file exceeds the 2 GiB limit");
    VANTOR_TRY_VOID(check_pack_file_hashes(file.hashes, ftb_pack));
    if (file.downloads.empty() || file.downloads.size() > kMaxPackFileMirrors)
      return fail("A modpack file has no downloads or too many mirrors");
    for (const std::string& text : file.downloads) {
      // The parser would drop a line feed or a tab that the request, made from the text as
      // written, would then carry.
      if (has_control_char(text))
        return fail("Modpack download URL holds control characters: " + quoted_text(text));
      VANTOR_TRY(download::Url url, download::parse_url(text));
      if (!is_trusted_pack_host(url, false, false, ftb_pack))
        return fail("Untrusted modpack download URL: " + quoted_text(text));
    }
    // A file without `env` counts as required on the client. The server side is not consulted.
    const SideSupport client = file.env ? file.env->client : SideSupport::Required;
    if (client == SideSupport::Unsupported) {
      ++server_only;
      continue;
    }
    if (file.file_size > std::numeric_limits<uint64_t>::max() - transaction_total)
      return fail("Modpack size overflow");
    transaction_total += file.file_size;
    if (transaction_total > kMaxPackTransactionBytes)
      return fail("Modpack exceeds the 16 GiB transaction limit");
    files.push_back(PackEntry{file.path, file.file_size, client == SideSupport::Optional});
  }

  for (auto& [key, entry] : client_layer) {
    auto it = overrides_layer.find(key);
    // The client layer wins where both hold the same path. `overrides/config/a.txt` and
    // `client-overrides/Config/a.txt` share a key but not a spelling, so that pair is refused
    // instead of merged.
    if (it != overrides_layer.end() && it->second.path != entry.path)
      return fail("Case-colliding override layers");
    overrides_layer[key] = entry;
  }
  std::vector<OverrideEntry> overrides;
  overrides.reserve(overrides_layer.size());
  for (auto& [_, entry] : overrides_layer) overrides.push_back(entry);
  for (const OverrideEntry& o : overrides) {
    // An exact match is allowed, so an override may share a download's path. The search covers
    // `index.files`, server-only files included.
    const IndexFile* match = find_index_file_ignoring_case(index.files, o.path);
    if (match && match->path != o.path) return fail("Case-colliding download and override paths");
  }
  std::set<std::string> listed;
  for (const auto& f : files) listed.insert(f.path);
  for (const auto& o : overrides) listed.insert(o.path);
  VANTOR_TRY_VOID(check_file_directory_conflicts(listed));

  std::vector<std::string> warnings;
  if (server_only != 0)
    warnings.push_back(fmt::format("{} server-only file(s) will not be installed on the client.", server_only));

  // Requested while `temp_dir` still owns the directory, so a failure here removes it. No error
  // return follows.
  VANTOR_TRY(PackCleanupSender cleanup, pack_cleanup_sender());
  auto snapshot = std::make_shared<PackSnapshot>();
  snapshot->archive_path = std::move(archive_path);
  snapshot->archive_sha512 = std::move(archive_sha512);
  snapshot->overrides = overrides;
  snapshot->origin = std::move(origin);
  snapshot->ftb_pack = ftb_pack;

  PreparedPack pack;
  // These texts are copied before seal_prepared_pack takes `index` by move.
  pack.name = index.name;
  pack.version_id = index.version_id;
  pack.summary = index.summary;
  pack.files = std::move(files);
  for (const auto& o : overrides) pack.overrides.push_back(PackEntry{o.path, o.size, false});
  pack.warnings = std::move(warnings);
  seal_prepared_pack(pack, std::move(snapshot), std::move(index), versions, temp_dir, std::move(cleanup));
  return pack;
}

// Needs a non-null snapshot whose other fields, such as `overrides` and `origin`, are already set,
// because `pack` receives it as a pointer to const.
void seal_prepared_pack(PreparedPack& pack, std::shared_ptr<PackSnapshot> snapshot, Index index,
                        const PackGameVersions& versions, platform::TempDir& temp_dir, PackCleanupSender cleanup) {
  pack.minecraft = versions.minecraft;
  pack.loader = versions.loader;
  pack.loader_version = versions.loader_version;
  snapshot->index = std::move(index);
  // The snapshot's destructor needs both the path and the sender to request the clean-up, so they
  // are set together here.
  platform::TempDir::Kept kept = temp_dir.keep_locked();
  snapshot->temp_dir = std::move(kept.path);
  snapshot->temp_dir_lock = std::move(kept.lock);
  snapshot->cleanup = std::move(cleanup);
  pack.snapshot = std::move(snapshot);
}

}  // namespace vantor::game::modpack
