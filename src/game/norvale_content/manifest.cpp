/*
 * Reads the id, name, version and description of a mod, resource pack or shader pack, and the icon
 * of an opened archive. The kind and file name choose one manifest name, and a directory or an
 * archive reader then turns that file into raw bytes. Both readers share one convention: an error
 * when the manifest is missing or unusable, but no bytes for a shader pack that has only its
 * shaders folder. TOML and JSON bytes end up as the same JSON tree, so one routine picks the
 * fields for every format. An archive is surveyed in full before its manifest entry is opened, so
 * one bad entry anywhere rejects the package.
 */
#include "game/norvale_content/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <memory>
#include <set>

#include "core/ascii.h"
#include "game/content/metadata.h"
#include "game/content/toml_metadata.h"
#include "game/modpack/pack_paths.h"
#include "game/norvale_content/files.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "records/json.h"

namespace vantor::game::norvale_content {

namespace {

using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kNativeManifest = "norvale-native.json";
constexpr std::string_view kModManifest = "norvale-mod.toml";
constexpr std::string_view kResourcePackManifest = "pack.mcmeta";
constexpr std::string_view kShaderManifest = "norvale-shaders.toml";
constexpr std::string_view kShadersPrefix = "shaders/";
constexpr std::string_view kInvalidManifest = "Invalid content manifest";
constexpr std::string_view kManifestTooLarge = "Content manifest exceeds size limit";
constexpr std::array<std::string_view, 2> kSupportedModApis = {"0.2", "0.3"};
constexpr size_t kReadChunkBytes = 65536;

// Discards instead of closing: zip_discard frees the archive without writing anything back to the
// package, and it cannot fail.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An entry handle must be closed before its archive goes. read_manifest_entry keeps this order
// because it only borrows the archive from its caller.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

ErrorChain archive_error(std::string text) {
  return ErrorChain::of_kind(ErrorKind::Archive, std::move(text));
}

// Opened read-only, without following a final link or waiting on a FIFO; the archive owns
// the descriptor from then on.
Result<ZipArchive> open_archive(const fs::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::open_for_reading(path));
  if (!fd) return fail(ErrorChain::os(ENOENT));
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  int code = 0;
  // zip_fdopen takes over the descriptor only when it succeeds. On failure `fd` still closes it,
  // so the release has to stay after the null check; releasing earlier would leak it.
  ZipArchive archive(zip_fdopen(fd->get(), 0, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message is copied into the chain before zip_error_fini, which may free the text that
    // zip_error_strerror returned.
    ErrorChain chain = archive_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(chain));
  }
  (void)fd->release();
  return archive;
}

// What the survey learns beyond pass or fail. It lets a shader archive without a manifest be told
// from an unrelated zip.
struct ArchiveSurvey {
  bool has_shaders = false;
};

// One walk over the central directory; nothing is extracted.
Result<ArchiveSurvey> survey_archive(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(archive_error(zip_strerror(archive)));
  // Checked before the loop, so an oversized directory is refused before `seen` starts to grow.
  // Exactly 20000 entries still pass.
  if (static_cast<uint64_t>(count) > kMaxContentArchiveEntries)
    return fail("Too many content archive entries");
  ArchiveSurvey survey;
  std::set<std::string> seen;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail(archive_error(zip_strerror(archive)));
    const std::string_view raw(st.name);
    // Directory entries end in a slash, so "shaders/" is validated as "shaders". The untrimmed
    // name is kept for the duplicate and prefix checks below.
    std::string_view trimmed = raw;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    VANTOR_TRY_VOID(modpack::validate_archive_relative_path(trimmed));
    // Names that differ only in ASCII case count as the same path: "Icon.png" after "icon.png"
    // fails here.
    if (!seen.insert(ascii_lower(raw)).second) return fail("Duplicate archive path");
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, i, 0, &system, &attributes) != 0)
      return fail(archive_error(zip_strerror(archive)));
    // Unix archives keep the file mode in the upper 16 bits of the external attributes. A value of
    // 0xA1FF0000 shifts down to 0xA1FF, octal 120777, which is a symbolic link.
    if (system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
      return fail("Content archive contains a symbolic link");
    // An entry that states no size counts as 0 here; for the manifest itself, read_manifest_entry
    // still measures the real bytes.
    const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Unsigned addition wraps round: a total of 100 plus a size of 2^64 - 50 would give 50 and
    // slip under the limit, so the wrap is caught before the sum is stored.
    if (total + size < total) return fail("Content archive is too large");
    total += size;
    // Both limits are inclusive. Eight entries of 67108864 bytes add up to exactly 536870912 and
    // pass; one more byte in any entry fails.
    if (total > kMaxContentArchiveBytes || size > kMaxContentEntryBytes)
      return fail("Content archive exceeds size limits");
    // Case matters here, and either the folder's own entry or a file below it is enough.
    if (raw.starts_with(kShadersPrefix)) survey.has_shaders = true;
  }
  return survey;
}

// The entry's bytes; its declared size and what it really holds are both held to the cap, so
// a central directory that lies about the size cannot pull more into memory.
Result<std::string> read_manifest_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0)
    return fail(archive_error(zip_strerror(archive)));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxContentManifestBytes)
    return fail(std::string(kManifestTooLarge));
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return fail(archive_error(zip_strerror(archive)));
  std::string out;
  std::array<char, kReadChunkBytes> buffer;
  while (out.size() <= kMaxContentManifestBytes) {
    // Room for one byte beyond the cap is what reveals an oversized entry. After four full chunks
    // `out` holds 262144 bytes and `room` is 1: a read of 0 means the entry fits exactly, while
    // one more byte makes 262145 and fails after the loop.
    const uint64_t room = kMaxContentManifestBytes + 1 - out.size();
    const zip_int64_t n =
        zip_fread(file.get(), buffer.data(), std::min<uint64_t>(room, buffer.size()));
    if (n < 0) return fail(archive_error(zip_file_strerror(file.get())));
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  if (out.size() > kMaxContentManifestBytes) return fail(std::string(kManifestTooLarge));
  return out;
}

// Rebuilds the TOML tree node by node, recursing into tables and arrays. The exact lookups do not
// convert between types, so 1 stays an integer, 1.0 a floating-point number and "1" a text.
JsonValue toml_to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    JsonObject object;
    for (const auto& [key, value] : *table)
      object.insert(std::string(key.str()), toml_to_json(value));
    return object;
  }
  if (const auto* array = node.as_array()) {
    JsonArray out;
    for (const auto& value : *array) out.push_back(toml_to_json(value));
    return out;
  }
  if (auto text = node.value_exact<std::string>()) return *text;
  if (auto number = node.value_exact<int64_t>()) return *number;
  if (auto number = node.value_exact<double>()) return *number;
  if (auto flag = node.value_exact<bool>()) return *flag;
  // Dates and times: their TOML spelling.
  std::ostringstream text;
  node.visit([&](const auto& value) { text << value; });
  return text.str();
}

Result<JsonValue> parse_manifest(std::string_view manifest_name, const std::string& bytes) {
  // Checked ahead of either parser, because cut_code_points later counts characters by their lead
  // bytes and relies on valid UTF-8.
  if (!is_utf8(bytes)) return fail("Content manifest is not valid UTF-8");
  if (manifest_name.ends_with(".toml")) {
    VANTOR_TRY(toml::table table, content::lookup_toml_metadata(bytes));
    return toml_to_json(table);
  }
  return records::read_json_document<JsonValue>(bytes);
}

// No object, no such key and a value that is not text all give an empty string, so a numeric
// version reads as if it were absent.
std::string text_member(const JsonObject* object, std::string_view key) {
  if (!object) return {};
  const JsonValue* value = object->find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : std::string();
}

// At most `limit` code points of valid UTF-8, never cut inside a sequence.
std::string cut_code_points(std::string text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With a limit of 2,
    // "aéb" counts "a" at byte 0 and "é" at byte 1, skips byte 2, and is cut at byte 3, leaving
    // "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// The API version travels beside the manifest because only validate_mod needs it; callers outside
// never receive it.
struct ManifestFields {
  ContentManifest manifest;
  std::optional<std::string> api;
};

// Fields come from the "mod" object when there is one, otherwise from the root. Wrong types never
// fail here: they leave a field empty, and validate_mod decides whether that matters.
ManifestFields take_fields(const JsonValue& document) {
  const JsonObject* root = document.as_object();
  const JsonObject* looked_up = root;
  bool mod_not_object = false;
  if (root) {
    if (const JsonValue* mod = root->find("mod")) {
      // A "mod" key that holds something other than an object leaves this null, so every field
      // stays empty. Neither the root nor "pack" is used as a substitute then.
      looked_up = mod->as_object();
      mod_not_object = looked_up == nullptr;
    }
  }
  ManifestFields out;
  out.manifest.id = text_member(looked_up, "id");
  out.manifest.name = text_member(looked_up, "name");
  out.manifest.version = text_member(looked_up, "version");
  const JsonValue* description = looked_up ? looked_up->find("description") : nullptr;
  if (description && description->as_string()) {
    out.manifest.description = *description->as_string();
  } else if (root && !mod_not_object) {
    // pack.mcmeta keeps its description under "pack".
    const JsonValue* pack = root->find("pack");
    out.manifest.description = text_member(pack ? pack->as_object() : nullptr, "description");
  }
  out.manifest.description =
      cut_code_points(std::move(out.manifest.description), kMaxManifestDescriptionChars);
  const JsonValue* api = looked_up ? looked_up->find("api") : nullptr;
  // A value that is not text counts as no API at all, which validate_mod refuses for a package
  // that is not native.
  if (api && api->as_string()) out.api = *api->as_string();
  return out;
}

// The id is checked first, so a mod without one is reported as having an invalid id whatever its
// API says. Native packages skip only the API test; the id and reserved name rules hold for them
// too.
Status validate_mod(const ManifestFields& fields, bool native) {
  if (!is_norvale_mod_id(fields.manifest.id)) return fail("Invalid Norvale mod id");
  if (fields.manifest.id == kReservedLumwingModId)
    return fail("This mod uses the reserved Lumwing integration name");
  if (!native && (!fields.api || std::find(kSupportedModApis.begin(), kSupportedModApis.end(),
                                           *fields.api) == kSupportedModApis.end()))
    return fail("This Norvale mod requires an unsupported API");
  return {};
}

// The manifest's bytes from a pack directory; none when the pack carries no manifest but is
// a shader pack with a `shaders` directory.
Result<std::optional<std::string>> read_directory_manifest(const fs::path& dir,
                                                           std::string_view manifest_name,
                                                           ContentKind kind) {
  const fs::path file = dir / manifest_name;
  // A failed status of whatever cause is treated as a missing manifest, which is what lets a
  // shader pack fall back to its folder.
  if (!platform::file_status(file, true)) {
    if (kind == ContentKind::Shader && platform::is_real_dir(dir / "shaders"))
      return std::optional<std::string>();
    return fail(fmt::format("Missing {}", manifest_name));
  }
  // A second status looks at the entry itself, so a manifest that is a link is refused even when
  // its target is a good file.
  VANTOR_TRY(platform::FileStatus own, platform::file_status(file, false));
  if (own.kind == platform::FileKind::Symlink || own.kind == platform::FileKind::Directory ||
      own.size > kMaxContentManifestBytes)
    return fail(std::string(kInvalidManifest));
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(file, kMaxContentManifestBytes));
  // The file may have grown since its size was taken, so the capped read has to report the limit
  // again.
  if (read.too_large) return fail(std::string(kInvalidManifest));
  return std::optional<std::string>(std::move(read.bytes));
}

Result<std::optional<std::string>> read_archive_manifest(const fs::path& path,
                                                         std::string_view manifest_name,
                                                         ContentKind kind) {
  VANTOR_TRY(ZipArchive archive, open_archive(path));
  // Must come before the lookup: it rejects duplicate names, so the entry found next is the only
  // one with that name, and `has_shaders` is needed when nothing is found.
  VANTOR_TRY(ArchiveSurvey survey, survey_archive(archive.get()));
  const std::string name(manifest_name);
  // Matches the whole stored name, case included, so a manifest inside a subfolder such as
  // "pack/norvale-mod.toml" is not found.
  const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    if (kind == ContentKind::Shader && survey.has_shaders) return std::optional<std::string>();
    return fail(
        fmt::format("Missing {}; this is not a Norvale-compatible content file", manifest_name));
  }
  VANTOR_TRY(std::string bytes,
             read_manifest_entry(archive.get(), static_cast<zip_uint64_t>(index)));
  return std::optional<std::string>(std::move(bytes));
}

// The disabled suffix comes off first, so "a.nvnmod.disabled" is still native and keeps its
// manifest name while switched off.
bool is_native_package(std::string_view file_name) {
  return strip_disabled_suffix(file_name).ends_with(".nvnmod");
}

}  // namespace

std::string_view norvale_manifest_name(std::string_view file_name, ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return is_native_package(file_name) ? kNativeManifest : kModManifest;
    case ContentKind::ResourcePack:
      return kResourcePackManifest;
    case ContentKind::Shader:
      return kShaderManifest;
  }
  // Reached only by a value outside the three cases above, each of which returns.
  return kModManifest;
}

bool is_norvale_mod_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxNorvaleModIdChars) return false;
  // Bytes and characters are the same count for an accepted id, since any byte outside ASCII fails
  // these ranges. "my_mod2" passes; "My-Mod" fails at its first letter.
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

Result<ContentManifest> read_norvale_content_manifest(const fs::path& path, ContentKind kind,
                                                      bool validate) {
  const std::string file_name = lossy_utf8(path.filename().native());
  const std::string_view manifest_name = norvale_manifest_name(file_name, kind);
  VANTOR_TRY(platform::FileStatus status, platform::file_status(path, true));
  std::optional<std::string> bytes;
  if (status.kind == platform::FileKind::Directory) {
    VANTOR_TRY(bytes, read_directory_manifest(path, manifest_name, kind));
  } else {
    VANTOR_TRY(bytes, read_archive_manifest(path, manifest_name, kind));
  }
  // Only a shader pack without a manifest gets here with no bytes. It succeeds with all four
  // fields empty, so callers must not take success to mean an id is present.
  if (!bytes) return ContentManifest{};
  VANTOR_TRY(JsonValue document, parse_manifest(manifest_name, *bytes));
  ManifestFields fields = take_fields(document);
  // Without validation a mod with a bad id or API still yields its fields; a missing or unparsable
  // manifest is an error either way.
  if (validate && kind == ContentKind::Mod)
    VANTOR_TRY_VOID(validate_mod(fields, is_native_package(file_name)));
  // The move is spelled out because a member of a local variable is not moved implicitly on
  // return.
  return std::move(fields.manifest);
}

std::optional<std::string> read_norvale_content_icon(ContentKind kind, zip* archive) {
  if (!archive) return std::nullopt;
  // The archive is only borrowed and stays open for the caller. Shaders share the resource pack
  // name, pack.png.
  return content::read_archive_icon(archive, kind == ContentKind::Mod ? "icon.png" : "pack.png");
}

Status check_shader_manifest(const fs::path& package, std::string_view project_id,
                             std::string_view version) {
  VANTOR_TRY(ContentManifest manifest,
             read_norvale_content_manifest(package, ContentKind::Shader, true));
  const std::string name = package.filename().native();
  const size_t dot = name.rfind('.');
  // Only the text after the last dot counts, in exact case: "sun.nvshader" is compared with the
  // registry, while "sun.zip" only has to have a readable manifest or a shaders folder.
  const bool nvshader = dot != std::string::npos && name.substr(dot + 1) == "nvshader";
  // A `.nvshader` with a shaders folder but no manifest reads as empty fields, so it fails here
  // against any project id or version that is not empty.
  if (nvshader && (manifest.id != project_id || manifest.version != version))
    return fail("Shader manifest differs from its registry entry");
  return {};
}

}  // namespace vantor::game::norvale_content
