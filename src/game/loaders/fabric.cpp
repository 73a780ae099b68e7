/*
 * Gets the Fabric loader builds of a Minecraft version, and the launch profile of one build, from
 * the metadata service or from a cache under the data directory. Both load functions build the
 * checked cache path, ask the service, and then either check the answer and store it, or, when the
 * request failed, read the cached record, match its key and put it through the same checks. An
 * answer that arrives but fails its checks is an error and does not fall back to the cache.
 * Cancellation is checked between the steps, so a cancelled request is not mistaken for an offline
 * one.
 */
#include "game/loaders/fabric.h"

#include <algorithm>
#include <array>

#include "game/download/request.h"
#include "launcher_state/store/paths.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::loaders {

namespace fs = std::filesystem;
namespace paths = launcher_state;
using minecraft::CachedMetadata;
using minecraft::CatalogueEntry;
using minecraft::LoaderBuild;
using records::JsonValue;

namespace {

constexpr std::string_view kFabricLoaderPath = "/v2/versions/loader";
constexpr std::string_view kFabricCacheDir = "loaders/fabric";
constexpr std::string_view kCatalogueCacheName = "catalogue.json";
constexpr std::string_view kProfileCacheName = "profile.json";
constexpr std::string_view kCacheTempPrefix = ".fabric-";
constexpr std::string_view kFabricGroup = "net.fabricmc";
constexpr std::string_view kLoaderArtifact = "fabric-loader";
constexpr std::string_view kIntermediaryArtifact = "intermediary";
constexpr size_t kReadChunk = 64 * 1024;

// Empty parts are kept, so "a::b" gives three parts and empty text gives one empty part; parts[0]
// therefore exists for any input. The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The first dot-separated part as a plain decimal number; anything else (a sign, a letter,
// a value too large) is not one.
bool needs_intermediary(std::string_view minecraft) {
  // Each form that is not a plain number answers true, the stricter result, since it makes the
  // intermediary library required. "24w14a" stops at its w; "1.20.1" is judged by the 1 alone.
  const std::string_view first = minecraft.substr(0, minecraft.find('.'));
  if (first.empty()) return true;
  uint64_t value = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return true;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because the product could already have wrapped. With
    // 1844674407370955161 so far, a digit 5 still fits in 64 bits and a digit 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return true;
    value = value * 10 + digit;
  }
  return value < kFirstUnobfuscatedMajor;
}

Result<std::string> read_whole_file(const fs::path& path) {
  VANTOR_TRY(platform::FileReader file, platform::FileReader::open(path));
  std::string bytes;
  std::array<char, kReadChunk> chunk;
  while (true) {
    VANTOR_TRY(const size_t got, file.read(chunk));
    // A read of zero bytes is the end of the file, so an empty file gives an empty string and no
    // error.
    if (got == 0) return bytes;
    bytes.append(chunk.data(), got);
  }
}

// The cache error stays the chain and the online error is folded into its context text, so the
// caller sees both reasons in one error.
ErrorChain metadata_unavailable(const ErrorChain& online, ErrorChain cache) {
  return std::move(cache).context(fmt::format(
      "Fabric metadata unavailable (online: {}; no exact cached metadata)", online.full_text()));
}

std::string catalogue_url(const LoaderServices& services, std::string_view minecraft) {
  return fmt::format("{}{}/{}", services.fabric_meta_url, kFabricLoaderPath, minecraft);
}

std::string profile_url(const LoaderServices& services, std::string_view minecraft,
                        std::string_view loader_version) {
  return fmt::format("{}{}/{}/{}/profile/json", services.fabric_meta_url, kFabricLoaderPath,
                     minecraft, loader_version);
}

// Checks one library's coordinate, group:artifact:version with an optional fourth part. The two
// flags are only ever set, never cleared, so the caller can gather them over the whole list.
Status check_library(const JsonValue& library, std::string_view minecraft,
                     std::string_view loader_version, bool& has_loader, bool& has_intermediary) {
  const JsonValue* name_value = library.find("name");
  const std::string* name = name_value ? name_value->as_string() : nullptr;
  if (!library.as_object() || !name) return fail("Fabric library has no Maven coordinate");
  const std::vector<std::string_view> parts = split(*name, ':');
  if (parts.size() != 3 && parts.size() != 4) {
    return fail("Invalid Fabric Maven coordinate: " + quoted_text(*name));
  }
  // A Maven repository turns the dots of a group into directories, so each piece is checked as a
  // path component of its own.
  for (std::string_view group_part : split(parts[0], '.')) {
    VANTOR_TRY_VOID(paths::validate_path_component(group_part));
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!paths::check_path_component(parts[i])) {
      return fail("Unsafe Fabric Maven coordinate: " + quoted_text(*name));
    }
  }
  // Stands after the path checks so that libraries of other groups go through them too; only their
  // versions are left free.
  if (parts[0] != kFabricGroup) return {};
  if (parts[1] == kIntermediaryArtifact) {
    // The intermediary is versioned by the Minecraft version, the loader by its own. Neither may
    // have a fourth part here.
    if (parts.size() != 3 || parts[2] != minecraft) {
      return fail("Fabric intermediary does not match the selected Minecraft version");
    }
    has_intermediary = true;
  } else if (parts[1] == kLoaderArtifact) {
    if (parts.size() != 3 || parts[2] != loader_version) {
      return fail("Fabric library does not match the selected loader version");
    }
    has_loader = true;
  }
  // Other artifacts of the Fabric group are accepted without setting a flag.
  return {};
}

// Progress is optional: with an empty sink the event is dropped.
void report(const ProgressSink& sink, ProgressEvent event) {
  if (sink) sink(std::move(event));
}

}  // namespace

Status check_fabric_path_component(std::string_view text) {
  if (!paths::check_path_component(text)) {
    return fail("Invalid Fabric path component: " + quoted_text(text));
  }
  return {};
}

// The version is checked before it is joined, because joining an absolute path would replace
// data_dir altogether. For 1.20.1 the result is loaders/fabric/1.20.1/catalogue.json under
// data_dir.
Result<fs::path> fabric_catalogue_cache_path(const fs::path& data_dir, std::string_view minecraft) {
  VANTOR_TRY_VOID(paths::validate_path_component(minecraft));
  return data_dir / kFabricCacheDir / minecraft / kCatalogueCacheName;
}

// Profiles lie one directory below the catalogue of the same Minecraft version, so each loader
// version has its own file.
Result<fs::path> fabric_profile_cache_path(const fs::path& data_dir, std::string_view minecraft,
                                           std::string_view loader_version) {
  VANTOR_TRY_VOID(paths::validate_path_component(minecraft));
  VANTOR_TRY_VOID(check_fabric_path_component(loader_version));
  return data_dir / kFabricCacheDir / minecraft / loader_version / kProfileCacheName;
}

// Merges repeated versions, puts stable builds first and recommends the first of the result. One
// version that fails the path check refuses the whole catalogue.
Result<std::vector<LoaderBuild>> parse_fabric_catalogue(const JsonValue& document) {
  auto entries = records::read_json_from_value<std::vector<CatalogueEntry>>(document);
  if (!entries) return fail(std::move(entries.error()).context("Parse Fabric loader catalogue"));

  std::vector<LoaderBuild> builds;
  for (const CatalogueEntry& entry : *entries) {
    const minecraft::LoaderVersion& loader = entry.loader;
    VANTOR_TRY_VOID(check_fabric_path_component(loader.version));
    // A repeated version keeps its first place in the list and counts as stable if any of its
    // entries does.
    auto same = std::ranges::find(builds, loader.version, &LoaderBuild::version);
    if (same != builds.end()) {
      same->stable = same->stable || loader.stable;
    } else {
      builds.push_back(LoaderBuild{loader.version, loader.stable, false});
    }
  }
  // The order within each group is kept: A, B stable, C, D stable becomes B, D, A, C, and B is
  // recommended.
  std::ranges::stable_partition(builds, &LoaderBuild::stable);
  // Without a stable build the first one listed is recommended. An empty catalogue gives an empty
  // list, not an error.
  if (!builds.empty()) builds.front().recommended = true;
  return builds;
}

// Ties a profile to the exact pair of versions asked for, and is applied to fetched and cached
// profiles alike. The first mismatch ends the check.
Status validate_fabric_profile(std::string_view minecraft, std::string_view loader_version,
                               const JsonValue& profile) {
  const JsonValue* id_value = profile.find("id");
  const std::string* id = id_value ? id_value->as_string() : nullptr;
  if (!id) return fail("Fabric profile has no id");
  VANTOR_TRY_VOID(check_fabric_path_component(*id));
  // Loader 0.15.0 for Minecraft 1.20.1 must have the id fabric-loader-0.15.0-1.20.1.
  if (*id != fmt::format("fabric-loader-{}-{}", loader_version, minecraft)) {
    return fail("Fabric profile id does not match the selected loader and Minecraft version");
  }

  const JsonValue* inherits = profile.find("inheritsFrom");
  if (!inherits || !inherits->as_string() || *inherits->as_string() != minecraft) {
    return fail("Fabric profile inherits an incompatible Minecraft version");
  }

  const JsonValue* main_class = profile.find("mainClass");
  const std::string* main = main_class ? main_class->as_string() : nullptr;
  if (!main || (*main != kFabricKnotClient && *main != kFabricLegacyKnotClient)) {
    return fail("Fabric profile does not specify a Fabric client entry point");
  }

  const JsonValue* libraries_value = profile.find("libraries");
  const records::JsonArray* libraries = libraries_value ? libraries_value->as_array() : nullptr;
  if (!libraries || libraries->empty()) return fail("Fabric profile has no libraries");

  // Filled in over the whole list, since the required libraries may stand anywhere in it.
  bool has_loader = false;
  bool has_intermediary = false;
  for (const JsonValue& library : *libraries) {
    VANTOR_TRY_VOID(
        check_library(library, minecraft, loader_version, has_loader, has_intermediary));
  }
  if (!has_loader) return fail("Fabric profile is missing its loader library");
  // The intermediary is required only for versions that need it; one that is present anyway has
  // still had to match the Minecraft version.
  if (needs_intermediary(minecraft) && !has_intermediary) {
    return fail("Fabric profile is missing its intermediary library for obfuscated Minecraft");
  }
  return {};
}

// Returns the stored document once the versions saved beside it match the request. The document
// itself is not checked here; the load functions do that with what they get back.
Result<JsonValue> check_fabric_cache_key(const fs::path& cache_path, std::string_view minecraft,
                                         std::optional<std::string_view> loader_version) {
  auto bytes = read_whole_file(cache_path);
  if (!bytes) return fail(std::move(bytes.error()).context(format_context("Read {}", cache_path)));
  VANTOR_TRY(CachedMetadata cached, records::read_json_document<CachedMetadata>(*bytes));
  // Without a loader version the record must have none either, so a profile record cannot stand in
  // for a catalogue.
  const bool key_matches =
      cached.minecraft == minecraft &&
      (loader_version ? cached.loader_version == *loader_version : !cached.loader_version);
  if (!key_matches) {
    return fail("Fabric cache key does not match the requested Minecraft and loader versions");
  }
  // Returning the member by name would copy the whole document; the record is local, so it can be
  // moved out.
  return std::move(cached.value);
}

// Writes a temporary file and renames it over the cache, so a failure before the rename leaves the
// old cache as it was.
Status write_fabric_cache(const download::DownloadClient& client, const fs::path& cache_path,
                          const CachedMetadata& metadata) {
  const fs::path dir = cache_path.parent_path();
  if (dir.empty()) return fail("Fabric cache has no parent directory");
  VANTOR_TRY_VOID(platform::create_dirs(dir));
  // Created in the target directory so that the rename stays within one directory and can replace
  // the old file in one step.
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, kCacheTempPrefix));
  VANTOR_TRY_VOID(temp.write_all(records::write_json_compact(metadata)));
  // On disk before the rename, or a crash could leave an empty cache in place of a good one.
  VANTOR_TRY_VOID(temp.sync());
  temp.close();
  // The last point where cancelling keeps the old cache; after the rename the new one stays.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY_VOID(platform::rename_replace(temp.path(), cache_path));
  // Called only after the rename has succeeded, so each earlier return leaves the temporary file
  // unkept.
  temp.keep();
  // The new cache is in place; a directory that cannot be flushed does not undo that.
  (void)platform::flush_placed(dir);
  return {};
}

Result<std::vector<LoaderBuild>> load_fabric_catalogue(const download::DownloadClient& client,
                                                       const fs::path& data_dir,
                                                       std::string_view minecraft,
                                                       const LoaderServices& services) {
  VANTOR_TRY(const fs::path cache_path, fabric_catalogue_cache_path(data_dir, minecraft));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  auto online = download::fetch_json<JsonValue>(client, catalogue_url(services, minecraft));
  // Checked before the result is looked at: a request that failed because of the cancellation
  // would otherwise lead to the cache.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));

  if (online) {
    // Parsed before the cache is written, so an answer that cannot be used does not replace a
    // usable record.
    VANTOR_TRY(std::vector<LoaderBuild> builds, parse_fabric_catalogue(*online));
    // Best effort: the fresh answer serves even when it cannot be kept.
    (void)write_fabric_cache(client, cache_path,
                             CachedMetadata{std::string(minecraft), std::nullopt, *online});
    // The write above may have stopped on a cancellation whose error was dropped, so the flag is
    // read again.
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    return builds;
  }

  // No loader version is passed, which asks for a catalogue record.
  auto cached = check_fabric_cache_key(cache_path, minecraft, std::nullopt);
  if (!cached) return fail(metadata_unavailable(online.error(), std::move(cached.error())));
  VANTOR_TRY(std::vector<LoaderBuild> builds, parse_fabric_catalogue(*cached));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  return builds;
}

// Reports 0 of 1 before the request and 1 of 1 only when a checked profile is ready, so a failed
// or cancelled load never reports completion.
Result<JsonValue> load_fabric_profile(const download::DownloadClient& client,
                                      const fs::path& data_dir, std::string_view minecraft,
                                      std::string_view loader_version, const ProgressSink& sink,
                                      const LoaderServices& services) {
  VANTOR_TRY(const fs::path cache_path,
             fabric_profile_cache_path(data_dir, minecraft, loader_version));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  report(sink, progress_count_event(fmt::format("Loading Fabric {} profile for Minecraft {}",
                                                loader_version, minecraft),
                                    0, 1));

  // The sink has just run the caller's code, which may have cancelled, so the flag is read again
  // before the request.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  auto online =
      download::fetch_json<JsonValue>(client, profile_url(services, minecraft, loader_version));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));

  JsonValue profile;
  if (online) {
    VANTOR_TRY_VOID(validate_fabric_profile(minecraft, loader_version, *online));
    (void)write_fabric_cache(
        client, cache_path,
        CachedMetadata{std::string(minecraft), std::string(loader_version), *online});
    profile = std::move(*online);
  } else {
    auto cached = check_fabric_cache_key(cache_path, minecraft, loader_version);
    if (!cached) return fail(metadata_unavailable(online.error(), std::move(cached.error())));
    // A matching key says nothing of the contents, so the cached profile passes the same
    // validation as a fetched one.
    VANTOR_TRY_VOID(validate_fabric_profile(minecraft, loader_version, *cached));
    profile = std::move(*cached);
  }

  // Also catches a cancellation during the cache write, whose result is ignored, before the
  // profile is reported as ready.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  report(sink, progress_count_event("Fabric profile ready", 1, 1));
  return profile;
}

}  // namespace vantor::game::loaders
