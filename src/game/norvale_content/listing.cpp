/*
 * Lists the content items of one kind in a companion instance, and derives from such a list a
 * digest of the enabled native mods. A listing first gathers what all folders share: enabled mod
 * ids, the pack index, receipts and icon addresses. It then walks each folder under that folder's
 * lock, one pass object carrying the shared data, the metadata cache and the output list from
 * entry to entry. A cached payload with a matching fingerprint spares reading the manifest again.
 * The cache is pruned and written back only after the folder's walks have succeeded.
 */
#include "game/norvale_content/listing.h"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "game/content/metadata.h"
#include "game/content/storage.h"
#include "game/content_cache/cache.h"
#include "game/download/verified_download.h"
#include "game/image_http/icons.h"
#include "game/modpack/instance_provider.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/manifest.h"
#include "game/norvale_content/receipts.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::norvale_content {

using content::ContentItem;
using records::JsonValue;

namespace {

constexpr size_t kFileReadChunk = 65536;

// Archives are opened only for reading, so they are discarded rather than closed: there are no
// changes to write.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

const std::string* text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value ? value->as_string() : nullptr;
}

// `key member` → `value member` of the objects of an array member; later entries win.
std::map<std::string, std::string> map_of(const std::optional<JsonValue>& document,
                                          std::string_view array, std::string_view key,
                                          std::string_view value) {
  // An entry with file "norvale-mods/a.nvmod" and project "p1" becomes the pair
  // "norvale-mods/a.nvmod" → "p1". Entries lacking either text are skipped, and a document without
  // the array gives an empty map, so a listing loses only its icons.
  std::map<std::string, std::string> out;
  if (!document) return out;
  const JsonValue* member = document->find(array);
  const records::JsonArray* elements = member ? member->as_array() : nullptr;
  if (!elements) return out;
  for (const JsonValue& element : *elements) {
    const std::string* k = text_member(element, key);
    const std::string* v = text_member(element, value);
    if (k && v) out[*k] = *v;
  }
  return out;
}

std::optional<std::string> package_icon(const fs::path& path, ContentKind kind) {
  auto fd = platform::open_for_reading(path);
  if (!fd || !*fd) return std::nullopt;
  auto regular = platform::is_regular_file_fd((*fd)->get());
  if (!regular || !*regular) return std::nullopt;
  int code = 0;
  content::count_archive_open();
  // On success libzip owns the descriptor, and without the release below it would be closed twice.
  // On failure it is still ours and closes with `fd`.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen((*fd)->get(), ZIP_RDONLY, &code));
  if (!archive) return std::nullopt;
  (void)(*fd)->release();  // the archive owns the descriptor now
  return read_norvale_content_icon(kind, archive.get());
}

std::optional<std::string> directory_icon(const fs::path& path, ContentKind kind) {
  return content::read_icon_file(path / (kind == ContentKind::Mod ? "icon.png" : "pack.png"));
}

// Without a fingerprint the item is still listed, but its metadata is neither looked up in the
// cache nor stored there.
std::optional<content_cache::Fingerprint> fingerprint_of(const fs::path& path,
                                                         const platform::FileStatus& status) {
  auto print = content_cache::fingerprint_content_item(path, status);
  if (!print) return std::nullopt;
  return print->fingerprint;
}

// Whether the item still looks as it did when its fingerprint was taken, so what was read from
// it may be cached.
bool unchanged_since(const fs::path& path, const content_cache::Fingerprint& first) {
  // Needs a fresh status: the one from the start of the entry would hide a change made since.
  auto again = platform::file_status(path, false);
  if (!again) return false;
  auto second = fingerprint_of(path, *again);
  return second && *second == first;
}

// Holds references to locals of the listing call, so it must not outlive that call. It is filled
// by position, so the member order must match the initializer in list_norvale_content.
struct FolderPass {
  ContentKind kind;
  std::string folder;  // its name in the game directory
  const std::set<std::string>& enabled_ids;
  const std::optional<JsonValue>& index;
  const std::map<std::string, std::string>& receipts;
  const std::map<std::string, std::string>& icons;
  const std::optional<IconHint>& hint;
  content_cache::ContentMetadataIndex* cache;  // null without a usable cache
  // Cache keys met in the active and the disabled directory; pruning goes by them.
  std::set<std::string> seen;
  std::vector<ContentItem>& out;
};

// One entry of a directory; false when it is not an item of the pass.
Result<bool> list_entry(FolderPass& pass, const fs::path& path, bool disabled_dir) {
  VANTOR_TRY(platform::FileStatus status, platform::file_status(path, false));
  // The converted name serves for matching, keys and display; the item's path keeps the original
  // bytes.
  const std::string name = lossy_utf8(path.filename().native());
  // Also hides the staging files of imports still running.
  if (name.starts_with('.')) return false;
  const bool is_dir = status.kind == platform::FileKind::Directory;
  if (is_dir) {
    // Native mods are package files only; an unpacked mod directory counts just in the other mod
    // folder.
    if (pass.folder == kNorvaleNativeModsFolder) return false;
  } else if (status.kind == platform::FileKind::Regular) {
    // A pipe or socket is never a package: hashing one would wait forever.
    if (norvale_content_folder(name, pass.kind) != pass.folder) return false;
  } else {
    return false;
  }

  // Both directories of a pack folder share one cache and may hold the same name, so the key is
  // built from the name and the flag.
  const std::string key = content_cache::content_cache_key(name, disabled_dir);
  pass.seen.insert(key);
  const std::optional<content_cache::Fingerprint> print = fingerprint_of(path, status);
  std::optional<content_cache::Payload> hit;
  if (print && pass.cache) hit = content_cache::cached_content_metadata(*pass.cache, key, *print);

  // Hashing reads the whole file, so it is done only when there is an index to merge with and the
  // cache has no hash. Otherwise the hash stays empty.
  std::string sha512;
  if (hit && !hit->sha512.empty()) {
    sha512 = hit->sha512;
  } else if (!is_dir && pass.index) {
    VANTOR_TRY(sha512, content::hash_content_file(path));
  }

  content_cache::Metadata metadata;
  if (hit) {
    metadata = hit->metadata;
  } else {
    auto manifest = read_norvale_content_manifest(path, pass.kind, false);
    // A directory without a readable manifest is not an item. A package file in that state is
    // still listed, with empty metadata and its file name as title.
    if (!manifest && is_dir) return false;
    ContentManifest read = manifest ? std::move(*manifest) : ContentManifest{};
    metadata.name = std::move(read.name);
    metadata.version = std::move(read.version);
    metadata.description = std::move(read.description);
    metadata.content_id = std::move(read.id);
    metadata.artwork = is_dir ? directory_icon(path, pass.kind) : package_icon(path, pass.kind);
    // If the item was replaced while it was read, storing would tie the new contents to the old
    // fingerprint, so the result is used for this listing but not cached.
    if (print && pass.cache && unchanged_since(path, *print))
      content_cache::put_content_metadata(
          *pass.cache, key, content_cache::Payload{*print, status.size, sha512, metadata});
  }

  // The package's own icon comes first, then artwork cached under the file's hash. A hint for the
  // item's project, applied below, overrides both.
  std::optional<std::string> icon = metadata.artwork;
  if (!icon && !sha512.empty() && pass.cache)
    icon = content_cache::cached_content_artwork(*pass.cache, name, sha512);

  // Receipts are looked up by the name without its suffix, so "resourcepacks/a.zip.disabled" still
  // finds "resourcepacks/a.zip" and keeps its project.
  const std::string_view base = strip_disabled_suffix(name);
  std::optional<std::string> icon_url;
  if (auto receipt = pass.receipts.find(pass.folder + "/" + std::string(base));
      receipt != pass.receipts.end()) {
    const std::string& project = receipt->second;
    if (pass.hint && pass.hint->project == project) icon = pass.hint->icon;
    if (auto address = pass.icons.find(project);
        address != pass.icons.end() && content::is_listable_icon_url(address->second))
      icon_url = address->second;
  }

  bool enabled = !disabled_dir && !name.ends_with(kDisabledSuffix);
  // A mod needs both an unsuffixed name and a `true` line in the state list. One whose manifest
  // could not be read has an empty id, which the list never yields, so it shows as disabled.
  if (enabled && pass.kind == ContentKind::Mod)
    enabled = pass.enabled_ids.contains(metadata.content_id);

  ContentItem item;
  item.path = path;
  item.file_name = name;
  item.title = metadata.name.empty() ? name : metadata.name;
  item.version = metadata.version;
  item.description = metadata.description;
  item.sha512 = std::move(sha512);
  if (icon) item.icon = image_http::decode_content_icon(*icon);
  item.icon_url = std::move(icon_url);
  item.size = status.size;
  item.enabled = enabled;
  if (pass.index) content::merge_index_with_files(item, pass.kind, *pass.index);
  pass.out.push_back(std::move(item));
  return true;
}

// An absent directory simply has no items. Entries come in directory order, unsorted.
Status list_directory(FolderPass& pass, const fs::path& dir, bool disabled_dir) {
  if (!platform::file_status(dir, true)) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ErrorChain::os(ec.value()).context(format_context("Read {}", dir)));
  // A failed increment turns the iterator into the end iterator, so the loop just stops; only the
  // check after it tells an error from a complete walk.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    VANTOR_TRY_VOID(list_entry(pass, it->path(), disabled_dir));
  }
  if (ec) return fail(ErrorChain::os(ec.value()).context(format_context("Read {}", dir)));
  return {};
}

}  // namespace

// Missing, linked, oversized and malformed documents all give nothing, so use this only where the
// caller can do without the document. A file of exactly `cap` bytes is accepted.
std::optional<JsonValue> read_optional_json_document(const fs::path& path, uint64_t cap) {
  auto status = platform::file_status(path, false);
  if (!status || status->kind != platform::FileKind::Regular || status->size > cap)
    return std::nullopt;
  auto read = platform::read_file_capped(path, cap);
  if (!read || read->too_large) return std::nullopt;
  auto value = records::read_json_value(read->bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<std::vector<ContentItem>> list_norvale_content(const fs::path& data_dir,
                                                      uint64_t instance_id, ContentKind kind,
                                                      const std::optional<IconHint>& icon_hint) {
  // A state list that is refused fails the listing for every kind, not only for mods.
  VANTOR_TRY(const std::string mods_list, read_norvale_mods_list(data_dir, instance_id));
  const std::vector<std::string> enabled_list = enabled_norvale_mod_ids(mods_list);
  const std::set<std::string> enabled_ids(enabled_list.begin(), enabled_list.end());
  VANTOR_TRY(const fs::path game, norvale_instance_path(data_dir, instance_id, "", false));

  std::optional<JsonValue> index;
  // Only resource packs consult the index. With an unreadable provider or an Ftb one it stays
  // empty, which also spares the hashing in list_entry.
  if (kind == ContentKind::ResourcePack) {
    auto provider = modpack::read_instance_provider(data_dir, instance_id);
    if (provider && *provider != launcher_state::InstanceProvider::Ftb) {
      VANTOR_TRY(index, content::read_content_index_for_listing(data_dir, instance_id));
    }
  }

  std::optional<JsonValue> receipts =
      read_optional_json_document(game / kRegistryReceiptsFileName, kMaxDisplayReceiptsBytes);
  // The registry is worth reading only with receipts, because an icon address is found in two
  // steps: file to project, then project to icon.
  std::optional<JsonValue> registry;
  if (receipts) {
    VANTOR_TRY(const fs::path registry_dir,
               norvale_instance_path(data_dir, instance_id, kRegistryCacheDirectory, false));
    registry =
        read_optional_json_document(registry_dir / kRegistryCacheFileName, kMaxRegistryCacheBytes);
  }
  const auto receipt_projects = map_of(receipts, "entries", "file", "project");
  const auto project_icons = map_of(registry, "projects", "id", "icon");

  std::vector<ContentItem> items;
  for (std::string_view folder_name : norvale_content_folders(kind)) {
    const std::string folder(folder_name);
    VANTOR_TRY(const fs::path folder_path,
               norvale_instance_path(data_dir, instance_id, folder, false));
    // The lock is held from reading the cache to writing it back, so another holder of this
    // folder's handle cannot change it in between and have its update overwritten.
    auto handle = content_cache::shared_directory_handle(folder_path);
    std::lock_guard held(*handle);
    std::optional<content_cache::ContentMetadataIndex> cache;
    if (platform::is_real_dir(folder_path))
      cache = content_cache::read_content_metadata_index(folder_path, kind);
    std::optional<fs::path> disabled_path;
    // Mods have no disabled folder; they are switched off by suffix or through the state list.
    if (kind != ContentKind::Mod) {
      VANTOR_TRY(disabled_path,
                 norvale_instance_path(data_dir, instance_id,
                                       std::string(kDisabledPacksFolder) + "/" + folder, false));
    }
    FolderPass pass{kind,
                    folder,
                    enabled_ids,
                    index,
                    receipt_projects,
                    project_icons,
                    icon_hint,
                    cache ? &*cache : nullptr,
                    {},
                    items};
    // Both walks fill the same `seen` set. An error returns before pruning, since a half-filled
    // set would drop entries whose items still exist.
    VANTOR_TRY_VOID(list_directory(pass, folder_path, false));
    if (disabled_path) VANTOR_TRY_VOID(list_directory(pass, *disabled_path, true));
    if (cache) {
      content_cache::prune_content_metadata(*cache, pass.seen);
      content_cache::write_content_metadata_index(*cache);
    }
  }
  return items;
}

// Gives an empty optional when no native mod is enabled, so callers can tell that from a digest.
Result<std::optional<std::string>> fingerprint_native_mods(const fs::path& data_dir,
                                                           uint64_t instance_id) {
  VANTOR_TRY(auto mods, list_norvale_content(data_dir, instance_id, ContentKind::Mod));
  // Directory order may differ between runs, so sorting by name makes the digest depend on the
  // mods alone.
  std::stable_sort(mods.begin(), mods.end(), [](const ContentItem& a, const ContentItem& b) {
    return a.file_name < b.file_name;
  });
  auto digest = download::RunningDigest::start(download::DigestKind::Sha512);
  bool any = false;
  std::array<char, kFileReadChunk> buffer;
  for (const ContentItem& mod : mods) {
    if (!mod.enabled || !mod.file_name.ends_with(kNativeModExtension)) continue;
    any = true;
    // The name goes in ahead of the contents, so renaming a mod changes the digest too.
    download::update_digest(digest, std::span<const char>(mod.file_name));
    // A pipe put in the mod's place since the listing would block a plain open; the non-blocking
    // flag prevents that wait.
    VANTOR_TRY(platform::UniqueFd fd,
               add_formatted_error_context(platform::open_nofollow(mod.path, O_RDONLY | O_NONBLOCK),
                                           "Read {}", mod.path));
    // Reads piece by piece, so memory use does not grow with the mod: with full reads, 150000
    // bytes arrive as 65536, 65536 and 18928, and then 0 ends the loop.
    for (;;) {
      VANTOR_TRY(size_t got, add_formatted_error_context(platform::read_fd_some(fd.get(), buffer),
                                                         "Read {}", mod.path));
      if (got == 0) break;
      download::update_digest(digest, std::span<const char>(buffer.data(), got));
    }
  }
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(download::finish_digest_hex(digest));
}

}  // namespace vantor::game::norvale_content
