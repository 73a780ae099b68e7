/*
 * Installs Forge or NeoForge for an instance by running the loader's own installer and returns the
 * launch profile it generates. install_forge_family drives the rest: it downloads the installer
 * against its published SHA-1, checks the JSON inside the archive, lays out the files the
 * installer needs, runs it, and reads the result. The order matters: names are validated before
 * they enter paths or URLs, and runtime artifacts can be checked only after the installer has
 * produced them. The install profile read from the archive is kept throughout and serves to check
 * the generated profile.
 */
#include "game/loaders/forge/install.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/download/request.h"
#include "game/download/verified_download.h"
#include "game/loaders/forge/catalogue.h"
#include "game/loaders/forge/installer_process.h"
#include "launcher_state/store/paths.h"
#include "platform/file_handles.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/file_metadata.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "records/json_text.h"

namespace vantor::game::loaders::forge {

namespace fs = std::filesystem;
using launcher_state::Loader;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

namespace {

constexpr size_t kAliasCopyBufferBytes = 8 * 1024;
constexpr std::string_view kAliasTempPrefix = ".tmp";
constexpr size_t kSha1HexDigits = 40;
// From this first number on, a Minecraft version's NeoForge installer may leave MC_EXTRA out.
constexpr uint32_t kFirstMinecraftWithoutExtra = 26;
// Keys under the install profile's data object that name files the installer generates.
constexpr std::string_view kPatchedKey = "PATCHED";
constexpr std::string_view kExtraKey = "MC_EXTRA";
constexpr size_t kGeneratedProfileReadBytes = 64 * 1024;
constexpr size_t kEntryReadChunkBytes = 64 * 1024;

// What tells the two loaders apart.
struct Flavour {
  std::string_view name;  // in progress texts
  std::string_view word;  // in file names
  // The version part of the installer's URL and file name: 1.20.1-47.2.0 for Forge, 21.1.77 for
  // NeoForge.
  std::string coordinate;
  // Has no trailing slash, whereas universal_root_url ends in one because a path is appended to it
  // directly.
  std::string installer_dir_url;
  // The exact library name that collect_runtime_artifacts looks for in the install profile.
  std::string universal_coordinate;
  std::string universal_root_url;
  bool neoforge = false;
};

// Puts version and build into the texts as they are, without checking them; install_forge_family
// validates both before it calls this.
Result<Flavour> flavour_of(const launcher_state::Instance& instance,
                           const LoaderServices& services) {
  const std::string& mc = instance.version;
  const std::string& build = instance.loader_version;
  switch (instance.loader) {
    case Loader::Forge:
      return Flavour{"Forge",
                     "forge",
                     fmt::format("{}-{}", mc, build),
                     services.forge_maven_url + "/net/minecraftforge/forge",
                     fmt::format("net.minecraftforge:forge:{}-{}:universal", mc, build),
                     services.forge_maven_url + "/",
                     false};
    // A NeoForge build number already implies its Minecraft version, so the version is not part of
    // the coordinate.
    case Loader::NeoForge:
      return Flavour{"NeoForge",
                     "neoforge",
                     build,
                     services.neoforge_maven_url + "/releases/net/neoforged/neoforge",
                     fmt::format("net.neoforged:neoforge:{}:universal", build),
                     services.neoforge_maven_url + "/releases/",
                     true};
    default:
      return fail("Not a Forge-family loader");
  }
}

// The words of a text separated by runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  // npos means that no word is open; otherwise this is the offset of the current word's first
  // byte.
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    // next_char moves pos past the character, so its beginning is noted first; a word must end
    // before the white space, not after it.
    const size_t here = pos;
    const bool space = is_white_space(next_char(text, pos));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Paths are made absolute because they are handed to a separate process; a relative one is
// resolved against the current directory.
Result<fs::path> absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail_os(ec.value());
  return absolute;
}

// The whole file, however long: the installer has just written it.
Result<std::string> read_whole_file(platform::FileReader& reader) {
  std::string bytes;
  std::array<char, kGeneratedProfileReadBytes> buffer;
  while (true) {
    VANTOR_TRY(size_t n, reader.read(buffer));
    if (n == 0) return bytes;
    bytes.append(buffer.data(), n);
  }
}

// The text before the first '.' of a Minecraft version as a 32-bit number.
std::optional<uint32_t> first_version_number(std::string_view minecraft) {
  const std::string_view head = minecraft.substr(0, minecraft.find('.'));
  uint32_t number = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
  // The whole head must be a number: 26.1 gives 26 and 1.21.4 gives 1, but 25w14a gives none
  // because reading stops at the w.
  if (head.empty() || ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return number;
}

// PATCHED is required for any version. MC_EXTRA is required for 1.21.1, whose first number is 1,
// but not for 26.1; a version without a readable first number gets the strict answer.
bool neoforge_requires(std::string_view key, std::string_view minecraft) {
  if (key == kPatchedKey) return true;
  const auto first = first_version_number(minecraft);
  return !first || *first < kFirstMinecraftWithoutExtra;
}

// One entry of the runtime artifact list. Generated files carry an empty url and size 0, as they
// are not downloaded; the universal library carries published values.
JsonValue artifact_record(std::string path, std::string url, std::string sha1, uint64_t size) {
  JsonObject record;
  record.insert("path", JsonValue(std::move(path)));
  record.insert("url", JsonValue(std::move(url)));
  record.insert("sha1", JsonValue(std::move(sha1)));
  record.insert("size", JsonValue(size));
  return JsonValue(std::move(record));
}

// The data.<key>.client reference of the install profile, when there is one.
const JsonValue* data_client(const JsonValue& install_profile, std::string_view key) {
  // The pointer returned leads into install_profile, which must outlive its use. A missing or
  // non-object step on the way gives null, so callers treat it as an absent key.
  const JsonValue* data = install_profile.find("data");
  if (!data || !data->as_object()) return nullptr;
  const JsonValue* entry = data->find(key);
  if (!entry || !entry->as_object()) return nullptr;
  return entry->find("client");
}

// Turns a reference such as [net.neoforged:neoforge:21.1.77:client] into its path under the
// libraries directory. The file must already exist, so this works only after the installer has
// run.
Result<std::string> generated_artifact_path(const fs::path& data_dir, const JsonValue& reference) {
  const std::string* text = reference.as_string();
  if (!text) return fail("Installer runtime reference is not a string");
  // The brackets mark a Maven coordinate; they are cut off below, which needs at least two
  // characters.
  if (text->size() < 2 || !text->starts_with('[') || !text->ends_with(']')) {
    return fail("Installer runtime reference is not a bracketed Maven coordinate");
  }
  VANTOR_TRY(std::string path,
             maven_runtime_path(std::string_view(*text).substr(1, text->size() - 2)));
  if (!path.ends_with(".jar")) return fail("Generated runtime artifact is not a JAR");
  VANTOR_TRY_VOID(check_installer_runtime_artifact(data_dir, path));
  return path;
}

// The digest the install profile announces for a generated file, or the empty text.
Result<std::string> announced_sha1(const JsonValue& install_profile, std::string_view key) {
  // The digest sits beside the file under a second key, PATCHED_SHA for PATCHED.
  const std::string sha_key = fmt::format("{}_SHA", key);
  const JsonValue* value = data_client(install_profile, sha_key);
  // A digest is optional: without one the record gets an empty sha1. One that is present but
  // malformed is an error.
  if (!value) return std::string();
  const std::string* text = value->as_string();
  if (!text) return fail("Installer runtime SHA1 is not a string");
  std::string_view digest = *text;
  // The value may be wrapped in single quotes. The length test keeps a lone quote from counting as
  // both the opening and the closing one.
  if (digest.size() > 1 && digest.starts_with('\'') && digest.ends_with('\'')) {
    digest = digest.substr(1, digest.size() - 2);
  }
  if (!is_hex_text(digest, kSha1HexDigits))
    return fail(format_context("Invalid installer data.{}.client", sha_key));
  return ascii_lower(digest);
}

// Path and URL are computed from the flavour and the library's own statements must equal them, so
// the profile cannot point the record elsewhere. Digest and size are taken from the library.
Result<JsonValue> universal_artifact(const fs::path& data_dir, const JsonValue& library,
                                     const Flavour& flavour) {
  const JsonValue* downloads = library.find("downloads");
  const JsonValue* artifact = downloads ? downloads->find("artifact") : nullptr;
  if (!artifact) return fail("Installer universal library lacks its published artifact");
  VANTOR_TRY(std::string path, maven_runtime_path(flavour.universal_coordinate));
  const JsonValue* stated_path = artifact->find("path");
  if (!stated_path || !stated_path->as_string() || *stated_path->as_string() != path) {
    return fail("Installer universal artifact path differs from its Maven coordinate");
  }
  // For build 21.1.77 the path is net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar,
  // set after the root's closing slash.
  std::string url = flavour.universal_root_url + path;
  const JsonValue* stated_url = artifact->find("url");
  if (!stated_url || !stated_url->as_string() || *stated_url->as_string() != url) {
    return fail("Installer universal artifact has an unexpected URL");
  }
  const JsonValue* sha1 = artifact->find("sha1");
  if (!sha1 || !sha1->as_string()) return fail("Installer universal artifact lacks SHA1");
  if (!is_hex_text(*sha1->as_string(), kSha1HexDigits))
    return fail("Invalid universal artifact SHA1");
  const JsonValue* size = artifact->find("size");
  // A size that was not parsed as an unsigned number, such as a negative one or a text, counts as
  // missing.
  const std::optional<uint64_t> bytes =
      size && size->kind() == JsonValue::Kind::Unsigned ? size->as_u64() : std::nullopt;
  if (!bytes) return fail("Installer universal artifact lacks its published size");
  if (*bytes == 0) return fail("Invalid universal artifact size");
  VANTOR_TRY_VOID(check_installer_runtime_artifact(data_dir, path));
  return artifact_record(std::move(path), std::move(url), *sha1->as_string(), *bytes);
}

// Call this before zip_error_fini, because the text of zip_error_strerror belongs to the error
// object.
ErrorChain zip_error_text(zip_error_t* error) {
  return ErrorChain::of_kind(ErrorKind::Archive, zip_error_strerror(error));
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// ---- Installer archive

struct InstallerArchive::State {
  struct Closer {
    // The archive is only read, so it is discarded rather than closed with zip_close, which is the
    // call that writes changes back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  std::unique_ptr<zip_t, Closer> archive;
};

// The moves and the destructor are defined here, where State is a complete type that unique_ptr
// can delete.
InstallerArchive::InstallerArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallerArchive::InstallerArchive(InstallerArchive&&) noexcept = default;
InstallerArchive& InstallerArchive::operator=(InstallerArchive&&) noexcept = default;
InstallerArchive::~InstallerArchive() = default;

Result<InstallerArchive> InstallerArchive::open(const fs::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::open_for_reading(path));
  // No descriptor and no error means that the file does not exist; callers see that as an ordinary
  // ENOENT.
  if (!fd) return fail_os(ENOENT);
  int code = 0;
  // On success libzip takes over the descriptor; on failure it stays with fd, which closes it on
  // return. Hence the release comes only after the test.
  zip_t* archive = zip_fdopen(fd->get(), 0, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ErrorChain chain = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(std::move(chain).context("Read verified installer JAR"));
  }
  (void)fd->release();  // the archive owns it now
  auto state = std::make_unique<State>();
  state->archive.reset(archive);
  return InstallerArchive(std::move(state));
}

// Reads one entry into memory, bounded by kMaxInstallerMetadataBytes, and parses it as JSON. The
// archive must stay open until this returns.
Result<JsonValue> read_installer_json_entry(const InstallerArchive& archive,
                                            std::string_view entry_name) {
  zip_t* zip = archive.state_->archive.get();
  const std::string name(entry_name);
  const std::string missing = format_context("Official installer lacks {}", entry_name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name.c_str(), 0, &st) != 0) {
    return fail(zip_error_text(zip_get_error(zip)).context(missing));
  }
  // Opened by the index that zip_stat found, so the size checked below belongs to the very entry
  // that is read.
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip, st.index, 0));
  if (!entry) return fail(zip_error_text(zip_get_error(zip)).context(missing));
  // A declared size above the cap is refused before any data is unpacked; the size counts only
  // when libzip marks it valid.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxInstallerMetadataBytes) {
    return fail("Installer metadata is too large");
  }
  // Never more than the declared size, so a header that lies small ends the data early
  // rather than letting it run past the cap.
  const uint64_t limit = std::min<uint64_t>((st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX,
                                            kMaxInstallerMetadataBytes + 1);
  std::string bytes;
  std::array<char, kEntryReadChunkBytes> buffer;
  while (bytes.size() < limit) {
    // The last request shrinks to what is left of the limit, so bytes never grows past it.
    const auto want =
        static_cast<zip_uint64_t>(std::min<uint64_t>(buffer.size(), limit - bytes.size()));
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), want);
    if (n < 0) return fail(zip_error_text(zip_file_get_error(entry.get())));
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  return records::read_json_value(bytes);
}

// ---- Checks of the installer's metadata

Result<std::string> parse_installer_sha1_sidecar(std::string_view body,
                                                 std::string_view installer_file_name) {
  // Checked before the split, which steps through the text character by character.
  if (!records::is_valid_utf8(body)) return fail("Installer SHA1 sidecar is not valid UTF-8");
  const auto words = split_white_space(trim_white_space(body));
  // Two forms are accepted: the digest alone, or the digest followed by a file name as sha1sum
  // prints it.
  if (words.empty() || words.size() > 2 || !is_hex_text(words[0], kSha1HexDigits)) {
    return fail("Invalid installer SHA1 sidecar");
  }
  if (words.size() == 2) {
    // sha1sum puts a '*' before the name of a file read in binary mode; it is not part of the
    // name.
    std::string_view name = words[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name != installer_file_name) return fail("Installer SHA1 filename mismatch");
  }
  return ascii_lower(words[0]);
}

// Applied twice: to version.json from the archive before the run, and to the generated profile
// after it. Returns the profile id, which the caller uses as a directory and file name.
Result<std::string> validate_installer_profile(const JsonValue& install_profile,
                                               const JsonValue& document,
                                               std::string_view minecraft) {
  const JsonValue* requested =
      install_profile.as_object() ? install_profile.find("minecraft") : nullptr;
  if (!requested || !requested->as_string() || *requested->as_string() != minecraft) {
    return fail(format_context("Installer Minecraft version does not exactly match requested {}",
                               minecraft));
  }
  const JsonValue* id_value = document.as_object() ? document.find("id") : nullptr;
  if (!id_value || !id_value->as_string()) return fail("Installer version.json has no profile id");
  const std::string& id = *id_value->as_string();
  // The id comes from the installer and becomes part of a path, so it has to pass as a single
  // component.
  VANTOR_TRY_VOID(launcher_state::validate_path_component(id));
  // With equal names the profile would be <minecraft>.json in the base version's directory, the
  // very file prepare_installer_workspace writes there and install_forge_family removes before the
  // run.
  if (id == minecraft) return fail("Installer profile would overwrite base Minecraft");
  const JsonValue* version = install_profile.find("version");
  if (version && version->as_string() && *version->as_string() != id) {
    return fail("Installer profile id mismatch");
  }
  const JsonValue* inherits = document.find("inheritsFrom");
  // Leaving inheritsFrom out is accepted, but when present it must be a text naming this Minecraft
  // version.
  if (inherits && (!inherits->as_string() || *inherits->as_string() != minecraft)) {
    return fail("Installer profile inherits a different Minecraft version");
  }
  return id;
}

// Maps group:name:version[:classifier][@extension] to a repository path:
// net.neoforged:neoforge:21.1.77:universal becomes
// net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar. A coordinate without '@' is a
// jar.
Result<std::string> maven_runtime_path(std::string_view coordinate) {
  const size_t at = coordinate.find('@');
  const std::string_view extension =
      at == std::string_view::npos ? "jar" : coordinate.substr(at + 1);
  const std::string_view name = coordinate.substr(0, at);
  VANTOR_TRY_VOID(launcher_state::validate_path_component(extension));
  // Because the text is cut at the first '@', a second one would end up here and is refused, as is
  // a dotted extension such as tar.gz.
  if (extension.find_first_of(".@") != std::string_view::npos) {
    return fail("Invalid Maven extension");
  }
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t colon = name.find(':', start);
    // At the last part colon is npos, and substr cuts the oversized length to the end of the text.
    parts.push_back(name.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) {
    return fail(format_context("Invalid Maven runtime coordinate: {}", name));
  }
  for (std::string_view part : parts) {
    VANTOR_TRY_VOID(launcher_state::validate_path_component(part));
  }
  std::string group(parts[0]);
  for (size_t start = 0;;) {
    const size_t dot = group.find('.', start);
    // Each piece of the group becomes a directory of its own, so it is checked by itself; the
    // check above saw the group as one component.
    VANTOR_TRY_VOID(launcher_state::validate_path_component(
        std::string_view(group).substr(start, dot - start)));
    if (dot == std::string::npos) break;
    // One character replaces another, so the offsets into group stay right while it is being
    // changed.
    group[dot] = '/';
    start = dot + 1;
  }
  const std::string classifier = parts.size() == 4 ? fmt::format("-{}", parts[3]) : "";
  return fmt::format("{}/{}/{}/{}-{}{}.{}", group, parts[1], parts[2], parts[1], parts[2],
                     classifier, extension);
}

Status check_installer_runtime_artifact(const fs::path& data_dir, std::string_view relative_path) {
  VANTOR_TRY(fs::path file, launcher_state::library_path(data_dir, relative_path));
  // Both paths are made canonical before they are compared. A libraries directory reached through
  // a link still matches, while a link inside it that leads out is noticed.
  VANTOR_TRY(fs::path libraries,
             add_error_context(platform::canonical_path(launcher_state::libraries_dir(data_dir)),
                               "Resolve installer library directory"));
  // Resolving fails when the file is missing, which is why the context speaks of an artifact that
  // was not produced.
  VANTOR_TRY(fs::path canonical,
             add_formatted_error_context(platform::canonical_path(file),
                                         "Installer did not produce required runtime artifact {}",
                                         relative_path));
  if (!platform::path_within(canonical, libraries)) {
    return fail(format_context("Runtime artifact escapes the managed library directory: {}",
                               relative_path));
  }
  // The path is already resolved, so there is no link left that would need following.
  VANTOR_TRY(platform::PathMetadata metadata, platform::query_metadata_nofollow(canonical));
  if (metadata.kind != platform::PathKind::RegularFile || metadata.size == 0) {
    return fail(
        format_context("Runtime artifact is not a nonempty regular file: {}", relative_path));
  }
  return {};
}

// Adds to the generated profile the files the game needs at run time: those the installer made,
// then the universal library. What is missing is an error for NeoForge where required, but is
// passed over for Forge.
Status collect_runtime_artifacts(const fs::path& data_dir, const launcher_state::Instance& instance,
                                 const JsonValue& install_profile, JsonValue& generated_profile,
                                 const LoaderServices& services) {
  VANTOR_TRY(Flavour flavour, flavour_of(instance, services));
  JsonArray artifacts;
  for (std::string_view key : {kPatchedKey, kExtraKey}) {
    const JsonValue* reference = data_client(install_profile, key);
    if (!reference) {
      if (flavour.neoforge && neoforge_requires(key, instance.version)) {
        return fail(format_context(
            "NeoForge installer lacks required data.{}.client runtime artifact", key));
      }
      continue;
    }
    VANTOR_TRY(std::string path,
               add_formatted_error_context(generated_artifact_path(data_dir, *reference),
                                           "Invalid installer data.{}.client", key));
    VANTOR_TRY(std::string sha1, announced_sha1(install_profile, key));
    // Empty url and size 0 mark a file that was generated here and has no published source.
    artifacts.push_back(artifact_record(std::move(path), "", std::move(sha1), 0));
  }

  // Points into install_profile, which is not changed here; the first library with the exact name
  // is taken.
  const JsonValue* universal = nullptr;
  if (const JsonValue* libraries = install_profile.find("libraries");
      libraries && libraries->as_array()) {
    for (const JsonValue& library : *libraries->as_array()) {
      const JsonValue* name = library.find("name");
      if (name && name->as_string() && *name->as_string() == flavour.universal_coordinate) {
        universal = &library;
        break;
      }
    }
  }
  if (!universal && flavour.neoforge) {
    return fail(format_context("NeoForge installer lacks required {} runtime library",
                               flavour.universal_coordinate));
  }
  if (universal) {
    VANTOR_TRY(JsonValue record, universal_artifact(data_dir, *universal, flavour));
    artifacts.push_back(std::move(record));
  }

  // The profile is changed only after the checks above have passed, so a failure there leaves it
  // as it was.
  JsonObject* profile = generated_profile.as_object();
  if (!profile) return fail("Generated installer profile is not an object");
  profile->insert(std::string(kRuntimeArtifactsKey), JsonValue(std::move(artifacts)));
  return {};
}

// ---- The installer's workspace

Status copy_installer_alias(const fs::path& source, const fs::path& alias) {
  // Source and alias must differ, or persisting the copy would replace the base file it was read
  // from.
  if (alias.native() == source.native() || alias == source) {
    return fail("Installer alias must not replace a base input");
  }
  VANTOR_TRY(platform::FileReader reader,
             add_formatted_error_context(platform::FileReader::open(source),
                                         "Open verified base {}", source));
  // The copy grows under a temporary name in the alias's directory and takes the alias's name
  // last, so a failed read or write leaves no half-written alias.
  VANTOR_TRY(platform::TempFile temp,
             platform::TempFile::create(alias.parent_path(), kAliasTempPrefix));
  std::array<char, kAliasCopyBufferBytes> buffer;
  while (true) {
    VANTOR_TRY(size_t n, reader.read(buffer));
    if (n == 0) break;
    VANTOR_TRY_VOID(temp.write_all(std::as_bytes(std::span(buffer.data(), n))));
  }
  // The data is synced before the file gets its final name.
  VANTOR_TRY_VOID(temp.sync());
  temp.close();
  return platform::placed(temp.persist(alias));
}

Status prepare_installer_workspace(const fs::path& data_dir, std::string_view minecraft) {
  VANTOR_TRY(fs::path dir, launcher_state::version_dir(data_dir, minecraft));
  VANTOR_TRY_VOID(platform::create_dirs(dir));
  VANTOR_TRY_VOID(
      copy_installer_alias(dir / "version.json", dir / fmt::format("{}.json", minecraft)));
  VANTOR_TRY_VOID(copy_installer_alias(dir / "client.jar", dir / fmt::format("{}.jar", minecraft)));

  auto created = platform::create_new_file(data_dir / "launcher_profiles.json");
  if (!created) {
    // An existing launcher_profiles.json is kept as it is; only a new file gets the stub.
    if (created.error().os_code() == EEXIST) return {};
    return fail(std::move(created).error());
  }
  VANTOR_TRY_VOID(platform::write_fd_all(created->get(), kLauncherProfilesStub));
  return platform::fsync_fd(created->get());
}

// ---- The installation

Result<JsonValue> install_forge_family(const download::DownloadClient& client,
                                       const fs::path& data_dir,
                                       const launcher_state::Instance& instance,
                                       const minecraft::Version& base_version, const fs::path& java,
                                       const ProgressSink& sink, const LoaderServices& services) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  const std::string& mc = instance.version;
  const std::string& build = instance.loader_version;
  // The installer builds on the base version's files, so that version must be the one the instance
  // asks for.
  if (base_version.id != mc) return fail("Installed base Minecraft version mismatch");
  VANTOR_TRY(const fs::path data, absolute_path(data_dir));
  VANTOR_TRY(const fs::path java_path, absolute_path(java));
  // Both texts go into URLs, file names and directories below, so they are checked before
  // flavour_of uses them.
  VANTOR_TRY_VOID(launcher_state::validate_path_component(mc));
  VANTOR_TRY_VOID(validate_loader_build(build));
  VANTOR_TRY(const Flavour flavour, flavour_of(instance, services));
  // Build 21.1.77 maps to 1.21.1 and is refused for any other version. A Forge build carries no
  // such hint; its coordinate names both instead.
  if (flavour.neoforge && neoforge_minecraft_version(build) != mc) {
    return fail(format_context("NeoForge {} is not for Minecraft {}", build, mc));
  }
  auto stage = [&](std::string label) {
    // The sink may be empty. These stages have no measurable progress and so report 0 of 0.
    if (sink) sink(progress_stage_event(std::move(label), 0, 0));
  };

  stage(fmt::format("Verifying {} installer", flavour.name));
  const std::string file_name =
      fmt::format("{}-{}-installer.jar", flavour.word, flavour.coordinate);
  const std::string url =
      fmt::format("{}/{}/{}", flavour.installer_dir_url, flavour.coordinate, file_name);
  // The digest is fetched first, because the download below is verified against it.
  VANTOR_TRY(std::string sidecar, download::fetch_bytes_limited(client, url + ".sha1"));
  VANTOR_TRY(std::string sha1, parse_installer_sha1_sidecar(sidecar, file_name));
  const fs::path installer = data / "loader-installers" / file_name;
  VANTOR_TRY_VOID(download::download_verified_file(
      client, url, installer, download::ExpectedChecksum{download::DigestKind::Sha1, sha1},
      std::nullopt, sink));

  std::string id;
  // Outlives the block below, as the checks after the run still compare against it.
  JsonValue install_profile;
  {
    // The block closes the archive before the installer is started on the same file.
    VANTOR_TRY(InstallerArchive archive, InstallerArchive::open(installer));
    VANTOR_TRY(install_profile, read_installer_json_entry(archive, "install_profile.json"));
    VANTOR_TRY(JsonValue version_json, read_installer_json_entry(archive, "version.json"));
    VANTOR_TRY(id, validate_installer_profile(install_profile, version_json, mc));
  }
  // The last chance to cancel before the base version's directory is changed.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));

  VANTOR_TRY_VOID(prepare_installer_workspace(data, mc));
  const fs::path instance_dir = launcher_state::instance_dir(data, instance.id);
  VANTOR_TRY_VOID(platform::create_dirs(instance_dir));
  VANTOR_TRY(fs::path profile_dir, launcher_state::version_dir(data, id));
  const fs::path profile_path = profile_dir / fmt::format("{}.json", id);
  // A profile from an earlier run must go first, or it could pass for the output of this one. Its
  // absence is the normal case on a first install.
  if (auto removed = platform::remove_file(profile_path);
      !removed && removed.error().os_code() != ENOENT) {
    return fail(std::move(removed).error());
  }
  const fs::path log_path = instance_dir / "installer.log";

  stage(fmt::format("Running official {} client installer", flavour.name));
  VANTOR_TRY_VOID(run_official_installer(
      client, build_installer_command(java_path, installer, data), log_path, sink));

  // A run that reports success may still have written nothing, so the message names both the
  // expected file and the log.
  VANTOR_TRY(platform::FileReader profile_file,
             add_formatted_error_context(platform::FileReader::open(profile_path),
                                         "Installer succeeded but produced no profile {}; see {}",
                                         profile_path, log_path));
  VANTOR_TRY(std::string generated_bytes, read_whole_file(profile_file));
  VANTOR_TRY(JsonValue generated, records::read_json_value(generated_bytes));
  VANTOR_TRY(std::string generated_id, validate_installer_profile(install_profile, generated, mc));
  // The generated profile must carry the id the archive announced, since that id chose the path it
  // was read from.
  if (generated_id != id) return fail("Generated loader profile id mismatch");
  // Must follow the run, as each listed file has to exist in the libraries directory.
  VANTOR_TRY_VOID(collect_runtime_artifacts(data, instance, install_profile, generated, services));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  // Returned with the artifact list added in memory; the file the installer wrote is not updated
  // here.
  return generated;
}

}  // namespace vantor::game::loaders::forge
