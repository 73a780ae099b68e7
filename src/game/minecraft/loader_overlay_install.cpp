// Installing a loader over a release: every library of the profile resolved and downloaded,
// the natives staged. Kept apart from the overlay's checks, which run without the network.
#include "game/minecraft/loader_overlay.h"
#include "game/minecraft/loader_overlay_steps.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "game/download/url.h"
#include "game/minecraft/game_paths.h"
#include "game/minecraft/json_file.h"
#include "game/minecraft/library_paths.h"
#include "game/minecraft/natives_extract.h"
#include "game/minecraft/platform_rules.h"
#include "launcher_state/store/paths.h"
#include "platform/files.h"
#include "records/json.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;
namespace paths = launcher_state;
using records::JsonObject;
using records::JsonValue;
using overlay_steps::check_base_ownership;
using overlay_steps::create_dirs;
using overlay_steps::own_native_selection;

namespace {

constexpr std::string_view kLibrariesKey = "libraries";
constexpr std::string_view kRuntimeArtifactsKey = "_vantorRuntimeArtifacts";

void send(const ProgressSink& sink, ProgressEvent event) {
  if (sink) sink(std::move(event));
}

template <class T>
Result<T> map_tree(const JsonValue& value) {
  return records::read_json_from_value<T>(value);
}

// A key that is not present is no error, so callers need not test for it first.
void erase_key(JsonObject& object, std::string_view key) {
  auto& members = object.members();
  std::erase_if(members, [&](const JsonObject::Member& m) { return m.first == key; });
}

// A repository base as the Maven layout joins onto it: exactly one trailing slash, no query.
Result<download::Url> maven_repository_base(const JsonObject& library) {
  std::string_view text = kDefaultLibraryRepository;
  // A `url` that is not a string is treated as absent, and the default repository is used.
  if (const JsonValue* url = library.find("url"); url && url->as_string()) text = *url->as_string();
  VANTOR_TRY(const download::Url parsed, validate_loader_library_url(text));
  if (parsed.query()) return fail("Maven repository URL must not have a query");
  // The trailing slash decides how a relative path joins: against a base path "/maven" it would
  // replace "maven", against "/maven/" it is added below it. All trailing slashes are cut and one
  // is put back, so "/maven//" and "/maven" both become "/maven/".
  std::string base = parsed.href();
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += '/';
  return validate_loader_library_url(base);
}

// Handles two forms of library. Without `downloads`, the location is derived from the Maven path
// and the repository; with it, the stated artifact and the native classifier for this platform are
// resolved. A `downloads` object that names neither is accepted and gives an empty result.
Result<LibraryDownloads> resolve_library_downloads(const download::DownloadClient& client,
                                                   const fs::path& data, const JsonObject& library,
                                                   const std::string& relative_path,
                                                   const ProgressSink& sink) {
  LibraryDownloads resolved;
  const JsonValue* downloads_value = library.find("downloads");
  if (!downloads_value) {
    VANTOR_TRY(const download::Url base, maven_repository_base(library));
    VANTOR_TRY(const download::Url joined, download::parse_url(relative_path, &base));
    // This artifact states a path and a URL but no SHA-1, so the hash it is checked against has to
    // come from the repository.
    JsonObject artifact;
    artifact.insert("path", relative_path);
    artifact.insert("url", joined.href());
    VANTOR_TRY(
        resolved.artifact,
        resolve_loader_artifact(client, data, JsonValue(std::move(artifact)), std::nullopt, sink));
    return resolved;
  }
  const JsonObject* downloads = downloads_value->as_object();
  if (!downloads) return fail("Invalid loader library downloads");

  // A null artifact counts as absent. Otherwise the Maven path is the fallback for an artifact
  // that names no path.
  if (const JsonValue* artifact = downloads->find("artifact"); artifact && !artifact->is_null()) {
    VANTOR_TRY(resolved.artifact,
               resolve_loader_artifact(client, data, *artifact, relative_path, sink));
  }
  if (const JsonValue* classifiers_value = downloads->find("classifiers")) {
    const JsonObject* classifiers = classifiers_value->as_object();
    if (!classifiers) return fail("Invalid library classifiers");
    std::map<std::string, std::string> natives;
    if (const JsonValue* natives_value = library.find("natives")) {
      VANTOR_TRY(natives, (map_tree<std::map<std::string, std::string>>(*natives_value)));
    }
    // `natives` maps a platform's os to a classifier name: with "linux" mapped to "natives-linux",
    // a platform whose os is "linux" takes the classifier "natives-linux". A platform not in the
    // map simply has no native here, but one that is in the map must find its classifier or the
    // library fails.
    const auto selected = natives.find(running_platform().os);
    if (selected != natives.end()) {
      // The placeholder is expanded first, so the check and the lookup both see the final name.
      std::string classifier = expand_arch_placeholder(selected->second);
      VANTOR_TRY_VOID(paths::validate_path_component(classifier));
      const JsonValue* entry = classifiers->find(classifier);
      if (!entry || !entry->as_object()) return fail("Missing selected loader native classifier");
      // No fallback path is given, because the Maven path belongs to the main artifact and the
      // native archive would claim the same file.
      VANTOR_TRY(Artifact native,
                 resolve_loader_artifact(client, data, *entry, std::nullopt, sink));
      resolved.classifiers.emplace(std::move(classifier), std::move(native));
    }
  }
  return resolved;
}

// Works on a copy of the received object and gives it the resolved `downloads`, then maps the
// whole to a Library. The Maven name is parsed even when the rules exclude this platform, so a
// malformed name fails either way.
Result<Library> resolve_library(const download::DownloadClient& client, const fs::path& data,
                                const JsonValue& element, const ProgressSink& sink) {
  const JsonObject* object = element.as_object();
  if (!object) return fail("Invalid loader library");
  JsonObject library = *object;
  const JsonValue* name = library.find("name");
  if (!name || !name->as_string()) return fail("Loader library has no Maven name");
  VANTOR_TRY(const MavenName maven, parse_maven_name(*name->as_string()));

  std::optional<std::vector<Rule>> rules;
  if (const JsonValue* rules_value = library.find("rules")) {
    VANTOR_TRY(rules, map_tree<std::optional<std::vector<Rule>>>(*rules_value));
  }
  VANTOR_TRY(const bool applies, evaluate_rules(rules));
  LibraryDownloads downloads;
  // A library that does not apply here is not downloaded, but it stays in the profile with empty
  // downloads. Its name and rules thus still reach the merge, the profile hash and the receipt.
  if (applies) {
    VANTOR_TRY(downloads,
               resolve_library_downloads(client, data, library, maven.relative_path, sink));
  }
  library.insert("downloads", to_json_tree(downloads));
  return map_tree<Library>(JsonValue(std::move(library)));
}

// Removes what is at `dir` as a whole tree; a link there is removed itself, never followed.
Status remove_existing(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  // A missing target is the normal case for a first installation, so that error is let through and
  // the existence test below ends the call.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail_os(ec.value());
  if (!fs::exists(status)) return {};
  fs::remove_all(dir, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

// The release's natives and the loader's own, staged beside the target and moved into place
// whole; a failed or cancelled step leaves no staging directory behind.
Result<std::vector<std::string>> install_own_natives(const download::DownloadClient& client,
                                                     const GameInstallation& base,
                                                     const std::vector<NativeArchive>& archives,
                                                     const fs::path& target) {
  if (!target.has_parent_path()) return fail("Missing native parent");
  VANTOR_TRY_VOID(create_dirs(target.parent_path()));
  // Clears leftovers of interrupted runs. This has to come before the new staging directory is
  // made, since that one carries the same prefix.
  platform::remove_stale_temporaries(target.parent_path(), kLoaderNativesStagingPrefix,
                                     platform::TempKind::Directory);
  // Staging beside the target keeps the later rename within one parent directory, so no file has
  // to be copied again.
  VANTOR_TRY(platform::TempDir staging,
             platform::TempDir::create(target.parent_path(), kLoaderNativesStagingPrefix));
  std::vector<std::string> names;
  // The release's natives go in as well because an installation has a single natives directory:
  // once the loader has its own, it takes the place of the release's and must hold both sets.
  VANTOR_TRY_VOID(copy_native_tree(base.natives_dir, staging.path(), "", names));
  for (const NativeArchive& archive : archives) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    VANTOR_TRY(std::vector<std::string> extracted,
               extract_natives(archive.archive, staging.path(), archive.exclude));
    names.insert(names.end(), extracted.begin(), extracted.end());
  }
  // The last cancellation check stands before the old directory is removed, so a cancellation
  // noticed here leaves the previous natives as they were.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY_VOID(remove_existing(target));
  VANTOR_TRY_VOID(platform::rename_replace(staging.path(), target));
  // Called only after the rename has succeeded, so every earlier return leaves the staging
  // directory to its owner for removal.
  staging.keep();
  return names;
}

}  // namespace

// Runs in a fixed order: read the profile, resolve its files, verify them, prepare the natives,
// and write the receipt last. A receipt therefore stands for an installation whose earlier steps
// all succeeded, and a new step that can fail belongs before it.
Result<GameInstallation> install_loader_overlay(const download::DownloadClient& client,
                                                const fs::path& data_dir, uint64_t instance_id,
                                                const GameInstallation& base,
                                                const JsonValue& profile_tree,
                                                std::string_view build_name,
                                                const ProgressSink& sink) {
  VANTOR_TRY_VOID(paths::validate_path_component(build_name));
  VANTOR_TRY(const fs::path data, absolute_path(data_dir));
  VANTOR_TRY_VOID(check_base_ownership(data, instance_id, base));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  send(sink, progress_stage_event(fmt::format("Preparing {}", build_name), 0, 0));

  const JsonObject* tree = profile_tree.as_object();
  if (!tree) return fail("Loader profile must be a JSON object");
  // The merge extends the separate game and JVM argument lists and has no place for a single
  // argument string.
  if (tree->find("minecraftArguments")) {
    return fail("Legacy loader argument strings are not supported");
  }
  // The two lists are rebuilt below from the tree as received, each entry resolved.
  JsonObject stripped = *tree;
  // Both lists start empty in the typed profile, so that the loops below, which append the
  // resolved entries, do not add to unresolved ones.
  stripped.insert(std::string(kLibrariesKey), records::JsonArray{});
  erase_key(stripped, kRuntimeArtifactsKey);
  VANTOR_TRY(OverlayProfile profile,
             add_error_context(map_tree<OverlayProfile>(JsonValue(std::move(stripped))),
                               "Invalid loader profile"));
  // Runs before any download, so a profile for another release or with a bad main class is refused
  // early. The library list is still empty here, which is why the same check is repeated once it
  // is filled.
  VANTOR_TRY_VOID(validate_overlay_profile(profile, base));

  if (const JsonValue* libraries = tree->find(kLibrariesKey)) {
    const records::JsonArray* list = libraries->as_array();
    if (!list) return fail("Loader libraries must be an array");
    for (const JsonValue& element : *list) {
      VANTOR_TRY_VOID(check_cancelled(client.cancel));
      VANTOR_TRY(Library library, resolve_library(client, data, element, sink));
      profile.libraries.push_back(std::move(library));
    }
  }
  if (const JsonValue* runtime = tree->find(kRuntimeArtifactsKey)) {
    const records::JsonArray* list = runtime->as_array();
    if (!list) return fail("Loader runtime artifacts must be an array");
    for (const JsonValue& element : *list) {
      VANTOR_TRY_VOID(check_cancelled(client.cancel));
      VANTOR_TRY(Artifact artifact,
                 resolve_loader_artifact(client, data, element, std::nullopt, sink));
      profile.runtime_artifacts.push_back(std::move(artifact));
    }
  }
  VANTOR_TRY_VOID(validate_overlay_profile(profile, base));
  VANTOR_TRY_VOID(verify_runtime_artifacts(data, profile));
  // The hash must be taken after the last change to the profile. It names the directory for the
  // loader's own natives and is stored in the receipt beside that same profile.
  VANTOR_TRY(const std::string sha1, profile_sha1(profile));

  VANTOR_TRY(const Version merged, merge_overlay_profile(base, profile));
  // Covers the whole merged selection, so libraries that come from the release are checked again
  // together with the loader's.
  VANTOR_TRY_VOID(verify_overlay_libraries(data, merged, sink));

  VANTOR_TRY(const PlatformLibraries own, own_native_selection(base, profile));
  const bool own_natives = !own.natives.empty();
  VANTOR_TRY(const fs::path natives,
             overlay_natives_dir(data, instance_id, base, sha1, own_natives));
  std::vector<std::string> names;
  if (own_natives) {
    VANTOR_TRY(names, install_own_natives(client, base, own.natives, natives));
    // The release's tree and an archive can both report the same name. Sorting comes first because
    // std::unique only drops neighbours: "b.so", "a.so", "a.so" becomes "a.so", "b.so". It also
    // gives the receipt a stable order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  VANTOR_TRY_VOID(verify_overlay_natives(natives, names));

  const RunningPlatform& platform = running_platform();
  // The values are given by position, so their order must follow OverlayReceipt. The profile is
  // copied because the installation is still built from it below, while `names` is no longer
  // needed and is moved.
  OverlayReceipt receipt{kOverlayReceiptSchema,
                         std::string(build_name),
                         base.base_version,
                         platform.os,
                         platform.arch,
                         platform.os_version,
                         sha1,
                         profile,
                         std::move(names),
                         own_natives};
  // A later start hashes the profile it reads back from the receipt; one that did not read back
  // exactly as written would fail every check and ask for an installation again and again.
  auto reread = records::read_json_document<OverlayReceipt>(records::write_json_pretty(receipt));
  if (!reread || *reread != receipt) return fail("Loader receipt does not read back as written");
  // Built before the receipt is written, so a failure here leaves no new receipt behind.
  VANTOR_TRY(GameInstallation installation,
             build_loader_installation(data, instance_id, base, profile, natives));

  // Cancellation is not looked at after this point, so a cancelled run ends before the receipt is
  // touched.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  send(sink, progress_stage_event("Saving verified loader installation receipt", 0, 0));
  VANTOR_TRY(
      const fs::path receipt_path,
      paths::join_relative_path(paths::instance_dir(data, instance_id), kOverlayReceiptName));
  VANTOR_TRY_VOID(write_overlay_receipt(receipt_path, receipt));
  send(sink, progress_count_event(fmt::format("{} is ready", build_name), 1, 1));
  return installation;
}

}  // namespace vantor::game::minecraft
