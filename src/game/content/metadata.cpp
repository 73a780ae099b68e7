/*
 * Reads display metadata and an icon from a content archive or an unpacked pack folder. For each
 * kind there is an ordered list of metadata files; the first that yields something usable wins.
 * parse_metadata_file picks the TOML, properties or JSON reader by file name, and the icon comes
 * from the path the metadata names or, for packs, from a fixed file. Nothing here reports an
 * error: unreadable, oversized or malformed input just leaves fields empty, so callers must cope
 * with a Metadata that has no name.
 */
#include "game/content/metadata.h"

#include <zip.h>

#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include "game/content/key_lookup.h"
#include "game/content/storage.h"
#include "game/content/toml_metadata.h"
#include "game/image_http/icons.h"
#include "game/modpack/pack_paths.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::content {

namespace fs = std::filesystem;
using records::JsonValue;

namespace {

constexpr std::string_view kPackIcon = "pack.png";
constexpr std::string_view kPlaceholder = "${";
constexpr int64_t kPreferredIconSize = 48;

// The order is the preference. A mod archive holding both "fabric.mod.json" and
// "META-INF/mods.toml" is described by the first, unless that gives nothing usable.
std::vector<std::string_view> candidates_of(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return {"fabric.mod.json", "META-INF/neoforge.mods.toml", "META-INF/mods.toml", "mcmod.info"};
    case ContentKind::ResourcePack:
      return {"pack.mcmeta"};
    case ContentKind::Shader:
      return {"shaders/shaders.properties", "shaders.properties", "pack.mcmeta"};
  }
  return {};
}

// zip_discard closes the archive without writing anything back, which suits read-only use and
// cannot fail the way zip_close can.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// An entry of at most `cap` bytes, read whole; none when absent, a directory, too large or
// unreadable.
std::optional<std::string> read_entry(zip_t* archive, std::string_view name, uint64_t cap) {
  std::string entry_name(name);
  zip_int64_t index = zip_name_locate(archive, entry_name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  if (st.name && std::string_view(st.name).ends_with('/')) return std::nullopt;
  // The declared size is only an early way out. It may be absent or untrue, so the loop below
  // enforces the cap on the bytes actually read.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  std::string out;
  std::array<char, 65536> buffer;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
    // Checked after each chunk, so at most one buffer of 65536 bytes beyond `cap` is held before
    // giving up.
    if (out.size() > cap) return std::nullopt;
  }
  return out;
}

// Applies the same cleaning as for displayed values, so property keys are compared in their
// cleaned form.
std::string trim_white_space(std::string_view text) { return sanitize_display_text(text); }

// Always returns at least one element: "A, B" gives two, and an empty value gives one empty
// string. Empty parts are kept.
std::vector<std::string> split_authors(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    out.push_back(trim_white_space(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Reads "key=value" lines, at most kMaxPropertiesLines of them. Only the first '=' splits, so
// "name=a=b" gives "a=b"; a repeated key overwrites the earlier value.
Metadata parse_properties(std::string_view bytes) {
  Metadata m;
  const std::string text = lossy_utf8(bytes);
  size_t start = 0;
  for (size_t line_no = 0; line_no < kMaxPropertiesLines && start <= text.size(); ++line_no) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    // Files with CRLF line ends would otherwise carry the '\r' into the value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string key = trim_white_space(line.substr(0, eq));
      std::string_view value = line.substr(eq + 1);
      if (key == "name" || key == "displayName")
        m.name = sanitize_display_text(value);
      else if (key == "version")
        m.version = sanitize_display_text(value);
      else if (key == "description")
        m.description = sanitize_display_text(value);
      else if (key == "author" || key == "authors")
        m.authors = split_authors(value);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return m;
}

// Some metadata files wrap their object in an array; the first element then stands for the file.
// An empty array gives null, and other values pass through unchecked, so callers still test for an
// object.
const JsonValue* first_object(const JsonValue& value) {
  if (auto* array = value.as_array()) return array->empty() ? nullptr : &array->front();
  return &value;
}

// A missing member and one of another type both give an empty string, which the rest of the code
// treats as absent.
std::string string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v && v->as_string() ? sanitize_display_text(*v->as_string()) : std::string();
}

// For a pack only the "pack" object is read, so the name stays empty. Otherwise the fields come
// from the first object, with "authorList" consulted only when "authors" is missing.
Metadata parse_json_metadata(std::string_view bytes, bool is_pack) {
  Metadata m;
  auto parsed = records::read_json_document<JsonValue>(bytes);
  if (!parsed) return m;
  if (is_pack) {
    const JsonValue* pack = parsed->find("pack");
    if (!pack || !pack->as_object()) return m;
    if (const JsonValue* description = pack->find("description")) {
      // A pack description may be a nested text component instead of a plain string, so it is
      // flattened before cleaning.
      std::string flat;
      flatten_text_component(*description, flat);
      m.description = sanitize_display_text(flat);
    }
    // Only an unsigned integer is accepted: 15 becomes "Pack format 15", while a negative or
    // quoted number leaves the version empty.
    if (const JsonValue* format = pack->find("pack_format");
        format && format->kind() == JsonValue::Kind::Unsigned)
      m.version = fmt::format("Pack format {}", *format->as_u64());
    return m;
  }
  const JsonValue* object = first_object(*parsed);
  if (!object || !object->as_object()) return m;
  m.name = string_member(*object, "name");
  m.version = string_member(*object, "version");
  m.description = string_member(*object, "description");
  const JsonValue* authors = object->find("authors");
  if (!authors) authors = object->find("authorList");
  if (authors && authors->as_array()) {
    for (const JsonValue& author : *authors->as_array()) {
      // An author is either a plain string or an object with a "name"; entries of another shape
      // are skipped.
      const std::string* name = author.as_string();
      if (!name)
        if (const JsonValue* n = author.find("name")) name = n->as_string();
      if (!name) continue;
      std::string clean = sanitize_display_text(*name);
      if (!clean.empty()) m.authors.push_back(std::move(clean));
    }
  }
  return m;
}

// A decimal number with an optional '+', fitting 32 bits.
std::optional<int64_t> icon_size_key(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  // The whole key must be consumed: "+64" gives 64, while "64x" is refused, as is 4294967296,
  // which overflows 32 bits.
  if (ec != std::errc() || ptr != key.data() + key.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The icon is either one path or an object mapping sizes to paths. From the latter the size
// closest to 48 wins: of "16" and "128" the distances are 32 and 80, so "16" is taken.
std::optional<std::string> json_icon_path(std::string_view bytes) {
  auto parsed = records::read_json_document<JsonValue>(bytes);
  if (!parsed) return std::nullopt;
  const JsonValue* object = first_object(*parsed);
  if (!object || !object->as_object()) return std::nullopt;
  const JsonValue* icon = object->find("icon");
  if (!icon) icon = object->find("logoFile");
  if (!icon) return std::nullopt;
  if (const std::string* path = icon->as_string()) return *path;
  const records::JsonObject* sizes = icon->as_object();
  if (!sizes) return std::nullopt;
  const std::string* best = nullptr;
  int64_t best_distance = 0;
  for (const auto& [key, value] : *sizes) {
    auto size = icon_size_key(key);
    if (!size || !value.as_string()) continue;
    int64_t distance = *size > kPreferredIconSize ? *size - kPreferredIconSize : kPreferredIconSize - *size;
    // Strictly less, so a tie keeps the entry met first: 32 and 64 are both 16 away.
    if (!best || distance < best_distance) {
      best = value.as_string();
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// A "${...}" left in the file is a template variable the build never filled in. Clearing it lets
// the caller treat the field as absent.
void drop_placeholders(Metadata& m) {
  if (m.name.find(kPlaceholder) != std::string::npos) m.name.clear();
  if (m.version.find(kPlaceholder) != std::string::npos) m.version.clear();
}

}  // namespace

// Appends the text of a component tree in reading order: {"text":"Hi ","extra":[{"text":"x"}]}
// gives "Hi x". Arrays and "text" recurse, while "extra" continues the loop; both raise `depth`,
// so neither form of nesting escapes the limit. Beyond a limit the remainder is dropped and the
// text gathered so far is kept.
void flatten_text_component(const JsonValue& start, std::string& out, int depth) {
  const JsonValue* value = &start;
  for (;;) {
    if (depth > kMaxTextComponentDepth || out.size() > kMaxFlattenedTextBytes) return;
    ++depth;
    if (const std::string* text = value->as_string()) {
      out += *text;
      return;
    }
    if (const records::JsonArray* array = value->as_array()) {
      for (const JsonValue& element : *array) flatten_text_component(element, out, depth);
      return;
    }
    if (!value->as_object()) return;
    if (const JsonValue* text = value->find("text")) flatten_text_component(*text, out, depth);
    const JsonValue* extra = value->find("extra");
    if (!extra) return;
    value = extra;
  }
}

Metadata read_mods_toml_metadata(std::string_view file_name, std::string_view bytes) {
  Metadata m;
  if (!file_name.ends_with(".toml")) return m;
  const std::string text = lossy_utf8(bytes);
  constexpr std::string_view kHeader = "[[mods]]";
  size_t header = text.find(kHeader);
  if (header == std::string::npos) return m;
  size_t start = header + kHeader.size();
  // The section ends at the next "[[", normally another mod or a dependency table. Without that
  // bound, a "version" belonging to a dependency could be taken for the mod's own.
  size_t end = text.find("[[", start);
  std::string_view section(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
  m.name = read_toml_string_value(section, "displayName");
  m.version = read_toml_string_value(section, "version");
  m.description = read_toml_string_value(section, "description");
  std::string authors = read_toml_string_value(section, "authors");
  // Guarded because split_authors would turn an empty value into one empty author.
  if (!authors.empty()) m.authors = split_authors(authors);
  return m;
}

// Names ending in neither suffix, such as "mcmod.info" and "pack.mcmeta", are parsed as JSON.
// `is_pack` matters only there.
Metadata parse_metadata_file(std::string_view file_name, std::string_view bytes, bool is_pack) {
  Metadata m;
  if (file_name.ends_with(".toml"))
    m = read_mods_toml_metadata(file_name, bytes);
  else if (file_name.ends_with(".properties"))
    m = parse_properties(bytes);
  else
    m = parse_json_metadata(bytes, is_pack);
  drop_placeholders(m);
  return m;
}

std::optional<std::string> metadata_icon_path(std::string_view file_name, std::string_view bytes) {
  if (file_name.ends_with(".toml")) return toml_logo_file(bytes);
  return json_icon_path(bytes);
}

std::optional<std::string> read_archive_icon(zip* archive, std::string_view entry_path) {
  // The path can come from the archive's own metadata, so it is validated before the lookup.
  if (!modpack::validate_archive_relative_path(entry_path)) return std::nullopt;
  auto bytes = read_entry(archive, entry_path, kMaxIconFileBytes);
  if (!bytes) return std::nullopt;
  return image_http::normalize_content_icon(*bytes);
}

std::optional<std::string> read_icon_file(const fs::path& path) {
  auto read = platform::read_file_capped(path, kMaxIconFileBytes);
  if (!read || read->too_large) return std::nullopt;
  return image_http::normalize_content_icon(read->bytes);
}

Metadata read_content_metadata(const fs::path& path, ContentKind kind) {
  auto fd = platform::open_for_reading(path);
  if (!fd || !*fd) return {};
  // Asked of the open descriptor, not the path, so the answer concerns the very file that is read
  // next.
  auto regular = platform::is_regular_file_fd((*fd)->get());
  if (!regular || !*regular) return {};
  int code = 0;
  count_archive_open();
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen((*fd)->get(), 0, &code));
  // On failure `fd` still owns the descriptor and closes it; ownership is given up only once the
  // archive exists, or it would be closed twice.
  if (!archive) return {};
  (void)(*fd)->release();  // the archive owns the descriptor now
  zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > kMaxArchiveEntries) return {};

  const bool is_pack = kind != ContentKind::Mod;
  for (std::string_view candidate : candidates_of(kind)) {
    auto bytes = read_entry(archive.get(), candidate, kMaxMetadataFileBytes);
    if (!bytes) continue;
    Metadata m = parse_metadata_file(candidate, *bytes, is_pack);
    if (is_pack) {
      m.artwork = read_archive_icon(archive.get(), kPackIcon);
    } else if (auto icon = metadata_icon_path(candidate, *bytes)) {
      m.artwork = read_archive_icon(archive.get(), *icon);
    }
    // One filled field or an icon is enough to stop. Authors alone are not, and the next candidate
    // is then tried.
    if (!m.name.empty() || !m.version.empty() || !m.description.empty() || m.artwork) return m;
  }
  Metadata none;
  // A pack without usable metadata can still show its icon.
  if (is_pack) none.artwork = read_archive_icon(archive.get(), kPackIcon);
  return none;
}

// The folder counterpart of read_content_metadata. The icon does not depend on the metadata file,
// so it is read once up front; a mod folder gets nothing else.
Metadata read_pack_folder_metadata(const fs::path& folder, ContentKind kind) {
  std::optional<std::string> artwork = read_icon_file(folder / kPackIcon);
  if (kind != ContentKind::Mod) {
    for (std::string_view candidate : candidates_of(kind)) {
      // This candidate lies one level down, so the "shaders" directory itself is checked before
      // reading through it.
      if (candidate.starts_with("shaders/")) {
        auto shaders = ensure_real_directory(folder / "shaders", false);
        if (!shaders || !*shaders) continue;
      }
      auto read = platform::read_file_capped(folder / candidate, kMaxMetadataFileBytes);
      if (!read || read->too_large) continue;
      Metadata m = parse_metadata_file(candidate, read->bytes, true);
      // A version alone does not end the search here. `artwork` is moved only on the way out, so
      // it is still intact for later candidates and the fallback.
      if (!m.name.empty() || !m.description.empty()) {
        m.artwork = std::move(artwork);
        return m;
      }
    }
  }
  Metadata none;
  none.artwork = std::move(artwork);
  return none;
}

}  // namespace vantor::game::content
