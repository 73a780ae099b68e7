/*
 * Builds the paths of game files and checks what lies on disk against an expected size, SHA-1 or
 * containing folder. Ids and hashes are validated before they become path components, so a bad
 * value fails before a path is made from it. Two kinds of file check exist: a metadata lookup by
 * type and size, and a full read that computes the hash. ContainedFolder adds the question of
 * where a directory really is, and remembers the directories it has accepted, so one object should
 * serve many files of the same folder.
 */
#include "game/minecraft/game_paths.h"

#include <array>
#include <functional>
#include <system_error>

#include "core/ascii.h"
#include "game/download/verified_download.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/store/paths.h"
#include "platform/file_metadata.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;

Result<fs::path> client_jar_path(const fs::path& data_dir, std::string_view release_id) {
  VANTOR_TRY(fs::path dir, paths::version_dir(data_dir, release_id));
  return paths::join_relative_path(dir, "client.jar");
}

Result<fs::path> natives_dir(const fs::path& data_dir, uint64_t instance_id,
                             std::string_view version_sha1) {
  // Once this passes, the text is 40 hex digits and can hold no separator or dots. Lower case then
  // gives one folder for both spellings of a hash.
  VANTOR_TRY_VOID(check_sha1_text(version_sha1));
  return paths::join_relative_path(paths::instance_dir(data_dir, instance_id),
                                   "natives/" + ascii_lower(version_sha1));
}

Result<fs::path> asset_index_path(const fs::path& assets_dir, const Version& version) {
  // The id comes from the version document and becomes a file name, so it is checked before
  // ".json" is appended.
  VANTOR_TRY_VOID(paths::check_path_component(version.asset_index.id));
  return assets_dir / "indexes" / (version.asset_index.id + ".json");
}

Result<fs::path> asset_object_path(const fs::path& data_dir, std::string_view hash) {
  // Must come before substr: it guarantees at least two characters. The case is kept, so a hash
  // starting "AB" goes under objects/AB, not objects/ab.
  VANTOR_TRY_VOID(check_sha1_text(hash));
  return paths::assets_dir(data_dir) / "objects" / std::string(hash.substr(0, 2)) /
         std::string(hash);
}

Result<fs::path> log_config_path(const fs::path& data_dir, const LoggingFile& file) {
  VANTOR_TRY_VOID(paths::check_path_component(file.id));
  return paths::assets_dir(data_dir) / "log_configs" / file.id;
}

Result<fs::path> absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail_os(ec.value());
  return cwd / path;
}

namespace {

constexpr size_t kSha1HexDigits = 40;

// Every byte looked up in one table, without a branch per byte: this runs for each of tens of
// thousands of asset objects before every launch.
constexpr std::array<bool, 256> kHexDigitTable = [] {
  std::array<bool, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) table[c] = is_hex_digit(static_cast<char>(c));
  return table;
}();

bool is_sha1_text(std::string_view text) {
  if (text.size() != kSha1HexDigits) return false;
  bool all = true;
  // The cast matters where char is signed: byte 0xC3 would be a negative index, but as unsigned
  // char it is 195, inside the table.
  for (char c : text) all &= kHexDigitTable[static_cast<unsigned char>(c)];
  return all;
}

}  // namespace

Status check_sha1_text(std::string_view text) {
  if (!is_sha1_text(text)) return fail("Invalid SHA-1: " + quoted_text(text));
  return {};
}

Result<std::string> path_to_utf8(const fs::path& path) {
  // The path passes only if the lossy conversion gives back exactly the same bytes; a replaced
  // byte makes the two differ.
  if (lossy_utf8(path.native()) != path.native()) return fail("Minecraft requires UTF-8 paths");
  return path.native();
}

ErrorChain classpath_not_utf8() { return ErrorChain("Classpath is not UTF-8"); }
ErrorChain native_filename_not_utf8() { return ErrorChain("Native filename is not UTF-8"); }

Status verify_sha1_file(const fs::path& path, std::string_view expected) {
  // Checked before the file is opened, so a malformed expected value is reported as such and not
  // as a mismatch.
  VANTOR_TRY_VOID(check_sha1_text(expected));
  auto file = platform::FileReader::open(path);
  if (!file) return fail(std::move(file.error()).context(format_context("Missing file {}", path)));
  auto digest = download::RunningDigest::start(download::DigestKind::Sha1);
  // One buffer is reused for the whole file, so memory use does not grow with the file's size. The
  // last read may fill only part of it, hence the span of n bytes below.
  std::string buffer(download::kHashChunkBytes, '\0');
  while (true) {
    VANTOR_TRY(size_t n, file->read(std::span(buffer.data(), buffer.size())));
    if (n == 0) break;
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  if (!ascii_iequals(download::finish_digest_hex(digest), expected)) {
    return fail(format_context("SHA-1 mismatch for {}", path));
  }
  return {};
}

namespace {

// `path` gives the file's path for a message only, so the check itself builds none.
template <class PathOf>
Status installed_file_status(const Result<platform::PathMetadata>& meta, const PathOf& path,
                             uint64_t size) {
  // The error has to be handled first, because without metadata there is no kind or size to
  // compare.
  if (!meta) {
    return fail(ErrorChain(meta.error())
                    .context(format_context("Installed file is missing: {}", path())));
  }
  if (meta->kind != platform::PathKind::RegularFile || meta->size != size) {
    return fail(format_context("Installed file is incomplete: {}", path()));
  }
  return {};
}

}  // namespace

Status check_installed_file(const fs::path& path, uint64_t size) {
  // One lstat and no read: this runs for every library and asset object before each launch.
  // Links are not followed; a link is never an installed file of ours.
  return installed_file_status(platform::query_metadata_nofollow(path), [&] { return path; },
                               size);
}

Status check_installed_file_at(int dir_fd, const fs::path& dir, const std::string& name,
                               uint64_t size) {
  return installed_file_status(platform::query_metadata_nofollow_at(dir_fd, name.c_str()),
                               [&] { return dir / name; }, size);
}

Result<AssetObjects> read_asset_index(const fs::path& path) {
  return read_json_file<AssetObjects>(path);
}

bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  // Stops at the first difference or when the path runs out: /d against base /d/assets fails at
  // the third component. Equal paths pass, since the base ends without a difference.
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return fail_os(ec.value());
  return out;
}

Result<ContainedFolder> ContainedFolder::open(const fs::path& folder, bool create) {
  if (create) VANTOR_TRY_VOID(platform::create_dirs(folder));
  // Resolving needs an existing folder, so creation comes before it; with `create` unset, a
  // missing folder ends here with an error.
  VANTOR_TRY(fs::path resolved, add_formatted_error_context(canonical_path(folder),
                                                            "Cannot resolve {}", folder));
  return ContainedFolder(folder, std::move(resolved));
}

// False does not mean outside, only that check_dir has to resolve the directory. For
// <folder>/objects/ab the calls climb to the folder itself, then objects and ab are each looked up
// once and remembered on the way back.
bool ContainedFolder::known_inside(const fs::path& dir) {
  // By spelling: another spelling of a directory already found is only checked again.
  if (dir.native() == folder_.native() || inside_.contains(dir.native())) return true;
  // A real directory (not a link) right below one known to be inside is inside as well:
  // resolving it again would read every component of its path once more, for each folder.
  const fs::path name = dir.filename();
  // The shortcut needs a real entry name: for "x/.." the parent by spelling, x, is not the
  // directory that holds the result.
  if (name.empty() || name == "." || name == ".." || !dir.has_parent_path()) return false;
  const fs::path parent = dir.parent_path();
  // The comparison with the parent ends the recursion at the root, whose parent is itself.
  if (parent == dir || !known_inside(parent)) return false;
  auto meta = platform::query_metadata_nofollow(dir);
  // A link falls through to the full resolution in check_dir, which still accepts it if it leads
  // inside.
  if (!meta || meta->kind != platform::PathKind::Directory) return false;
  inside_.insert(dir.native());
  return true;
}

Status ContainedFolder::check_dir(const fs::path& dir, const fs::path& entry) {
  if (known_inside(dir)) return {};
  VANTOR_TRY(const fs::path resolved,
             add_formatted_error_context(canonical_path(dir), "Cannot resolve {}", dir));
  // Compared with the resolved folder, not the given spelling, because the folder may itself be
  // reached through a link.
  if (!starts_with_components(resolved, resolved_))
    return fail(format_context("{} resolves outside {}", entry, folder_));
  // Only accepted directories are stored, so one that failed is examined afresh at the next call.
  inside_.insert(dir.native());
  return {};
}

Status ContainedFolder::before_write(const fs::path& target) {
  if (!target.has_parent_path()) return fail(format_context("{} has no parent", target));
  fs::path dir = target.parent_path();
  // Climbs until a status lookup succeeds. For objects/ab/<hash> with only the assets folder
  // present, ab and objects fail and the assets folder is the one checked.
  while (true) {
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (!ec) break;
    // Without this the loop would never end at the root, or at a relative path with no parent
    // left.
    if (!dir.has_parent_path() || dir.parent_path() == dir)
      return fail(format_context("{} has no existing parent", target));
    dir = dir.parent_path();
  }
  return check_dir(dir, target);
}

Status ContainedFolder::holds(const fs::path& entry) {
  if (!entry.has_parent_path()) return fail(format_context("{} has no parent", entry));
  return check_dir(entry.parent_path(), entry);
}

}  // namespace vantor::game::minecraft
