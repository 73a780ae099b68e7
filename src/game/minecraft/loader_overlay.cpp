/*
 * Lays a loader profile over a base installation and checks the result, without fetching anything.
 * A profile goes through validate_overlay_profile into merge_overlay_profile, and the merged
 * Version then drives select_platform_libraries, which yields the classpath, the native archives
 * and the files to verify. build_loader_installation packs this into a GameInstallation, while the
 * verify functions look at files that must already be on disk. The helpers in overlay_steps are
 * shared with the code that performs the installation, and no function keeps state between calls.
 */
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

namespace {

// A sink that tests false is skipped, so callers may pass an empty one, as the default argument of
// verify_overlay_libraries does.
void send(const ProgressSink& sink, ProgressEvent event) {
  if (sink) sink(std::move(event));
}

bool is_main_class_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '.' || c == '_';
}

}  // namespace

namespace overlay_steps {

// A directory that already exists counts as success, and missing parents are created too.
Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

// The paths are compared as written, without consulting the disk. `data` must therefore already be
// absolute, as both callers arrange with absolute_path; a relative spelling of the same directory
// would not match.
Status check_base_ownership(const fs::path& data, uint64_t instance_id,
                            const GameInstallation& base) {
  if (base.data_dir != data || base.game_dir != paths::instance_game_dir(data, instance_id)) {
    return fail("Loader base belongs to another instance or data directory");
  }
  return {};
}

// Swaps the release's libraries for the profile's in a copy of the version, so the selection shows
// what the loader alone brings. Natives of the release do not count.
Result<PlatformLibraries> own_native_selection(const GameInstallation& base,
                                               const OverlayProfile& profile) {
  Version own = base.version;
  own.libraries = profile.libraries;
  return select_platform_libraries(own, base.data_dir);
}

}  // namespace overlay_steps

using overlay_steps::check_base_ownership;
using overlay_steps::create_dirs;
using overlay_steps::own_native_selection;

Status validate_overlay_profile(const OverlayProfile& profile, const GameInstallation& base) {
  if (profile.inherits_from != base.base_version) {
    return fail("Loader profile inherits from a different Minecraft version");
  }
  if (profile.id) VANTOR_TRY_VOID(paths::validate_path_component(*profile.id));
  if (profile.main_class) {
    const std::string& main = *profile.main_class;
    // std::all_of is true for an empty range, so the empty name needs its own test.
    if (main.empty() || !std::all_of(main.begin(), main.end(), is_main_class_char)) {
      return fail("Invalid loader main class");
    }
  }
  // The filtered arguments are dropped; the calls are made for their errors, so that a profile
  // whose arguments cannot be filtered fails before anything is merged. The library loop below
  // does the same with names and rules.
  VANTOR_TRY_VOID(filter_arguments(profile.arguments.game));
  VANTOR_TRY_VOID(filter_arguments(profile.arguments.jvm));
  for (const Library& library : profile.libraries) {
    VANTOR_TRY_VOID(parse_maven_name(library.name));
    VANTOR_TRY_VOID(evaluate_rules(library.rules));
  }
  return {};
}

Result<Version> merge_overlay_profile(const GameInstallation& base, const OverlayProfile& profile) {
  VANTOR_TRY_VOID(validate_overlay_profile(profile, base));
  // Id and main class replace the release's values only when the profile states them. Arguments
  // are added instead, the loader's after the release's.
  Version merged = base.version;
  if (profile.id) merged.id = *profile.id;
  if (profile.main_class) merged.main_class = *profile.main_class;
  auto append = [](std::vector<Argument>& to, const std::vector<Argument>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(merged.arguments.game, profile.arguments.game);
  append(merged.arguments.jvm, profile.arguments.jvm);

  // Holds pointers into base.version.libraries and profile.libraries, which stay unchanged for the
  // whole call. The libraries are copied once, after the list is final.
  struct Keyed {
    std::string key;
    const Library* library;
  };
  std::vector<Keyed> list;
  auto add = [&](const Library& library) -> Status {
    VANTOR_TRY(const MavenName maven, parse_maven_name(library.name));
    VANTOR_TRY(const bool applies, evaluate_rules(library.rules));
    // Only a library that applies here pushes out earlier entries with its key. With "g:a:1" in
    // the release and "g:a:2" in the profile, the list ends with "g:a:2" alone if the latter
    // applies. If its rules exclude this platform, both stay, so an entry meant for another system
    // cannot remove a library in use here.
    if (applies) {
      std::erase_if(list, [&](const Keyed& k) { return k.key == maven.library_key; });
    }
    list.push_back(Keyed{maven.library_key, &library});
    return {};
  };
  for (const Library& library : base.version.libraries) VANTOR_TRY_VOID(add(library));
  for (const Library& library : profile.libraries) VANTOR_TRY_VOID(add(library));
  std::vector<Library> libraries;
  libraries.reserve(list.size());
  for (const Keyed& k : list) libraries.push_back(*k.library);
  merged.libraries = std::move(libraries);
  return merged;
}

Result<std::string> profile_sha1(const OverlayProfile& profile) {
  return overlay_profile_sha1(profile);
}

Result<GameInstallation> build_loader_installation(const fs::path& data_dir, uint64_t instance_id,
                                                   const GameInstallation& base,
                                                   const OverlayProfile& profile,
                                                   const fs::path& natives_dir) {
  VANTOR_TRY(const fs::path data, absolute_path(data_dir));
  VANTOR_TRY_VOID(check_base_ownership(data, instance_id, base));
  VANTOR_TRY(Version merged, merge_overlay_profile(base, profile));
  VANTOR_TRY(PlatformLibraries selection, select_platform_libraries(merged, data));
  // The jar is looked up by the release's version, not by merged.id, which the profile may have
  // replaced with its own.
  VANTOR_TRY(fs::path client_jar, client_jar_path(data, base.base_version));
  std::vector<fs::path> classpath;
  // The client jar goes last, behind every library.
  selection.classpath.push_back(std::move(client_jar));
  for (fs::path& entry : selection.classpath) {
    // Keeps the first occurrence of each path and the order of the rest. The order matters because
    // Java takes a class from the first classpath entry that has it.
    if (std::find(classpath.begin(), classpath.end(), entry) == classpath.end()) {
      classpath.push_back(std::move(entry));
    }
  }
  GameInstallation installation;
  installation.base_version = base.base_version;
  installation.game_dir = base.game_dir;
  installation.version = std::move(merged);
  installation.data_dir = data;
  installation.natives_dir = natives_dir;
  installation.classpath = std::move(classpath);
  installation.java_major = base.java_major;
  installation.overlay = true;
  return installation;
}

// Walks the tree depth first. `target` stays the same root at every level while `prefix` grows, so
// a file "c.so" in "a/b" is recorded as "a/b/c.so". The root itself must exist beforehand, because
// only subdirectories are created here, and directories are not added to `names`.
Status copy_native_tree(const fs::path& source, const fs::path& target, std::string_view prefix,
                        std::vector<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail_os(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string file_name = entry.path().filename().native();
    // The names are later stored in a JSON receipt. A name that the conversion would alter is
    // refused, since the stored form would no longer match the file.
    if (lossy_utf8(file_name) != file_name) return fail(native_filename_not_utf8());
    const std::string relative =
        prefix.empty() ? file_name : fmt::format("{}/{}", prefix, file_name);
    VANTOR_TRY(const fs::path destination, paths::join_relative_path(target, relative));
    // Looks at the entry itself. A status that follows links would report a link to a directory as
    // a plain directory, and the walk would leave the source tree.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return fail_os(ec.value());
    if (fs::is_symlink(status)) return fail("Native directory contains a symbolic link");
    if (fs::is_directory(status)) {
      VANTOR_TRY_VOID(create_dirs(destination));
      VANTOR_TRY_VOID(copy_native_tree(entry.path(), target, relative, names));
      continue;
    }
    fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail_os(ec.value());
    names.push_back(relative);
  }
  // A failed increment can end the loop just as the last entry does, so the error has to be looked
  // at once more here.
  if (ec) return fail_os(ec.value());
  return {};
}

Status write_overlay_receipt(const fs::path& path, const OverlayReceipt& receipt) {
  return write_receipt_file(path, receipt);
}

Result<bool> loader_has_own_natives(const GameInstallation& base, const OverlayProfile& profile) {
  VANTOR_TRY(const PlatformLibraries own, own_native_selection(base, profile));
  return !own.natives.empty();
}

Result<fs::path> overlay_natives_dir(const fs::path& data_dir, uint64_t instance_id,
                                     const GameInstallation& base, std::string_view sha1,
                                     bool own_natives) {
  if (!own_natives) return base.natives_dir;
  return natives_dir(data_dir, instance_id, sha1);
}

Status verify_overlay_libraries(const fs::path& data_dir, const Version& merged,
                                const ProgressSink& sink) {
  VANTOR_TRY(const PlatformLibraries selection, select_platform_libraries(merged, data_dir));
  const uint64_t total = selection.downloads.size();
  for (uint64_t i = 0; i < total; ++i) {
    const LibraryDownload& entry = selection.downloads[i];
    const fs::path name = entry.destination.filename();
    // Sent before the file is checked, with the index counted from zero: three files give 0, 1 and
    // 2 of 3.
    send(sink, set_event_detail(progress_count_event("Verifying loader libraries", i, total),
                                name.empty() ? std::string() : display_path(name)));
    // Existence and size come first because the containment check resolves the file and needs it
    // to be there. The hash, which has to read the whole content, is left until those have passed.
    VANTOR_TRY_VOID(check_installed_file(entry.destination, entry.size));
    VANTOR_TRY_VOID(ensure_inside_library_dir(data_dir, entry.destination));
    VANTOR_TRY_VOID(verify_sha1_file(entry.destination, entry.sha1));
    if (!entry.url.empty()) VANTOR_TRY_VOID(validate_loader_library_url(entry.url));
  }
  return {};
}

// Looks at presence and file type, not at content. With an empty list, as for a loader without
// natives of its own, only the directory is checked.
Status verify_overlay_natives(const fs::path& dir, const std::vector<std::string>& native_files) {
  if (!platform::is_real_dir(dir)) return fail("Loader native directory is missing");
  for (const std::string& name : native_files) {
    VANTOR_TRY(const fs::path file, paths::join_relative_path(dir, name));
    if (!platform::is_real_file(file)) return fail("Loader native file is missing");
  }
  return {};
}


}  // namespace vantor::game::minecraft
