/*
 * Maps content kinds to folders, resolves paths inside an instance one checked step at a time,
 * decides whether a selected path is an item of that instance, and reads and rewrites the mod
 * state list. The path resolver is the base: the acceptance check and both list functions get
 * their directories from it, so a link standing in for a directory on the way stops them. The
 * rewrite starts from the text the reader returns, so a list the reader refuses is not replaced.
 * No state is kept between calls.
 */
#include "game/norvale_content/files.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "core/ascii.h"
#include "game/norvale/metadata.h"
#include "platform/file_info.h"

namespace vantor::game::norvale_content {

namespace {

// Order matters: the acceptance check takes the first folder of a kind as the home of its
// directory items.
constexpr std::array<std::string_view, 2> kModFolders = {kNorvaleModsFolder,
                                                         kNorvaleNativeModsFolder};
constexpr std::array<std::string_view, 1> kResourcePackFolders = {kResourcePacksFolder};
constexpr std::array<std::string_view, 1> kShaderFolders = {kShaderPacksFolder};

constexpr std::string_view kInvalidContentFileName = "Invalid content file name";
constexpr std::string_view kOutsideInstance =
    "Content file is outside this instance or is a symbolic link";
constexpr std::string_view kInvalidModSettings = "Invalid Norvale mod settings";
constexpr std::string_view kEnabledLineSuffix = ":true";
constexpr std::string_view kModLinePrefix = "mod.";

// The path built so far must be a real directory, or absent (then made with `create`).
Status check_path_step(const fs::path& path, bool create) {
  // Asked without following links, so a link to a directory is reported as a link and fails the
  // test for a directory below.
  auto status = platform::file_status(path, false);
  if (!status) {
    // Only ENOENT counts as absent. Any other error, such as a denied search, goes up, so an
    // unreadable step is not taken for a missing one.
    if (status.error().os_code() != ENOENT) return std::unexpected(std::move(status.error()));
    if (create) return platform::create_dir(path);
    return {};
  }
  if (status->kind != platform::FileKind::Directory)
    return fail(fmt::format("Content directory is not a real directory: {}", display_path(path)));
  return {};
}

bool is_missing(const ErrorChain& error) { return error.os_code() == ENOENT; }

// The lines of a text split at line feeds, each without a carriage return before its feed;
// no empty line after a final feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The lines are views into the caller's text, which must outlive them. "a\r\nb\r" gives "a" and
  // "b\r": the last line has no feed, so its carriage return stays.
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

// The lossy conversion alters only malformed bytes, so an unchanged result means the text was
// valid.
bool is_utf8(std::string_view text) { return lossy_utf8(text) == text; }

std::span<const std::string_view> norvale_content_folders(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return kModFolders;
    case ContentKind::ResourcePack:
      return kResourcePackFolders;
    case ContentKind::Shader:
      return kShaderFolders;
  }
  return kModFolders;
}

// The data directory itself is the first step checked; its own parents are not. An empty
// `relative` gives the game directory, and ".vantor-disabled/shaderpacks" adds two steps, each
// checked before the next is appended.
Result<fs::path> norvale_instance_path(const fs::path& data_dir, uint64_t instance_id,
                                       std::string_view relative, bool create) {
  fs::path path = data_dir;
  VANTOR_TRY_VOID(check_path_step(path, create));
  const std::string id = std::to_string(instance_id);
  for (std::string_view step :
       {std::string_view("instances"), std::string_view(id), std::string_view("game")}) {
    path /= step;
    VANTOR_TRY_VOID(check_path_step(path, create));
  }
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view component = relative.substr(0, slash);
    // Without a further slash the rest becomes empty, which ends the loop after this component.
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (component.empty()) continue;
    path /= component;
    VANTOR_TRY_VOID(check_path_step(path, create));
  }
  return path;
}

bool has_disabled_suffix(std::string_view name) {
  // ".disabled" is itself 9 bytes, so a name that is nothing else still counts and strips to an
  // empty name.
  return name.size() >= kMinDisabledNameBytes && name.ends_with(kDisabledSuffix);
}

// Takes off a single suffix: "a.zip.disabled.disabled" becomes "a.zip.disabled". The result views
// the caller's bytes.
std::string_view strip_disabled_suffix(std::string_view name) {
  return has_disabled_suffix(name) ? name.substr(0, name.size() - kDisabledSuffix.size()) : name;
}

std::optional<std::string_view> norvale_content_folder(std::string_view file_name,
                                                       ContentKind kind) {
  // The suffix goes before the case is folded, so "A.ZIP.disabled" is matched as "a.zip", while
  // "A.ZIP.DISABLED" keeps its ending and belongs to no folder.
  const std::string lower = ascii_lower(strip_disabled_suffix(file_name));
  switch (kind) {
    case ContentKind::Mod:
      if (lower.ends_with(".nvmod")) return kNorvaleModsFolder;
      if (lower.ends_with(".nvnmod")) return kNorvaleNativeModsFolder;
      return std::nullopt;
    case ContentKind::ResourcePack:
      if (lower.ends_with(".zip")) return kResourcePacksFolder;
      return std::nullopt;
    case ContentKind::Shader:
      if (lower.ends_with(".nvshader") || lower.ends_with(".zip")) return kShaderPacksFolder;
      return std::nullopt;
  }
  return std::nullopt;
}

Status check_norvale_content_file(const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                                  const fs::path& path) {
  const std::string name = path.filename().native();
  // "." and ".." name the folder itself or the game directory, never an item in the folder.
  if (name.empty() || name == "." || name == ".." || !is_utf8(name))
    return fail(std::string(kInvalidContentFileName));
  VANTOR_TRY(platform::FileStatus status, platform::file_status(path, false));
  std::string_view folder;
  // A directory has no extension to go by, so the kind's first folder is its only place. A link
  // takes the other branch and is refused at the end.
  if (status.kind == platform::FileKind::Directory) {
    folder = norvale_content_folders(kind).front();
  } else {
    auto found = norvale_content_folder(name, kind);
    if (!found) return fail("Unsupported Norvale file");
    folder = *found;
  }
  VANTOR_TRY(fs::path active, norvale_instance_path(data_dir, instance_id, folder, false));
  VANTOR_TRY(fs::path disabled,
             norvale_instance_path(data_dir, instance_id,
                                   fmt::format("{}/{}", kDisabledPacksFolder, folder), false));
  const fs::path parent = path.parent_path();
  // Paths are compared as spelled, component by component: the item must sit directly in the
  // folder, and the caller must build the path from the same spelling of the data directory.
  bool accepted = parent == active;
  // Only directories are accepted from the disabled folder; a package file that is switched off
  // stays in its active folder under the suffix. This test follows links, which is why the status
  // is read once more below.
  if (!accepted && kind != ContentKind::Mod && parent == disabled)
    accepted = platform::is_dir_following(path);
  if (!accepted) return fail(std::string(kOutsideInstance));
  VANTOR_TRY(platform::FileStatus again, platform::file_status(path, false));
  if (again.kind == platform::FileKind::Symlink) return fail(std::string(kOutsideInstance));
  return {};
}

Result<std::string> read_norvale_mods_list(const fs::path& data_dir, uint64_t instance_id) {
  VANTOR_TRY(fs::path game, norvale_instance_path(data_dir, instance_id, "", false));
  const fs::path file = game / kModStatesFileName;
  // Following links here makes a missing file and a dangling link both read as an empty list. The
  // second status does not follow, so a link to an existing file is refused as not regular.
  auto present = platform::file_status(file, true);
  if (!present) {
    if (is_missing(present.error())) return std::string();
    return std::unexpected(std::move(present.error()));
  }
  VANTOR_TRY(platform::FileStatus status, platform::file_status(file, false));
  if (status.kind != platform::FileKind::Regular || status.size > kMaxModStatesBytes)
    return fail(std::string(kInvalidModSettings));
  // The read has its own cap because the file may have grown since its size was taken.
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(file, kMaxModStatesBytes));
  if (read.too_large) return fail(std::string(kInvalidModSettings));
  if (!is_utf8(read.bytes)) return fail("Norvale mod settings are not valid UTF-8");
  return std::move(read.bytes);
}

std::vector<std::string> enabled_norvale_mod_ids(std::string_view mods_list) {
  std::vector<std::string> ids;
  for (std::string_view line : split_lines(mods_list)) {
    // "mod.:true" is exactly 9 bytes and has an empty id, so only longer lines can name a mod; no
    // returned id is empty.
    if (line.size() <= kModLinePrefix.size() + kEnabledLineSuffix.size()) continue;
    if (!line.starts_with(kModLinePrefix) || !line.ends_with(kEnabledLineSuffix)) continue;
    line.remove_prefix(kModLinePrefix.size());
    line.remove_suffix(kEnabledLineSuffix.size());
    ids.emplace_back(line);
  }
  return ids;
}

// Drops the old lines of the given ids, then appends the new ones. With {a, false},
// "mod.a:true\nx\n" becomes "x\nmod.a:false\n", so a changed mod moves to the end.
Status write_norvale_mod_states(const fs::path& data_dir, uint64_t instance_id,
                                const NorvaleModStates& states) {
  VANTOR_TRY(std::string current, read_norvale_mods_list(data_dir, instance_id));
  std::vector<std::string> prefixes;
  prefixes.reserve(states.size());
  // The closing colon keeps id "a" from matching the line of "ab".
  for (const auto& [id, enabled] : states)
    prefixes.push_back(fmt::format("{}{}:", kModLinePrefix, id));
  std::string text;
  for (std::string_view line : split_lines(current)) {
    bool replaced = false;
    for (const auto& prefix : prefixes) replaced = replaced || line.starts_with(prefix);
    if (replaced) continue;
    text.append(line);
    // Kept lines end in a bare feed, so a list with CRLF endings is rewritten with LF.
    text.push_back('\n');
  }
  for (const auto& [id, enabled] : states)
    text.append(fmt::format("{}{}:{}\n", kModLinePrefix, id, enabled ? "true" : "false"));
  VANTOR_TRY(fs::path game, norvale_instance_path(data_dir, instance_id, "", true));
  // The companion's documents are flushed before their rename: a power cut must not leave
  // an empty list that switches every mod off.
  return norvale::publish_metadata_bytes(game / kModStatesFileName, text);
}

}  // namespace vantor::game::norvale_content
