/*
 * Decides whether the index of a .vantor archive is acceptable, and converts that index from and
 * to JSON. validate_archive_manifest checks the schema and the profile, walks the file list once
 * while collecting paths and sizes, and then tests the collected paths as a set. Parsing applies
 * none of these rules, so a caller that reads an index has to validate the result itself. No state
 * survives a call.
 */
#include "game/vantor/archive_rules.h"

#include <set>
#include <unordered_set>

#include "core/ascii.h"
#include "core/text.h"
#include "game/modpack/archive_pack.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"
#include "game/norvale/build_trust.h"
#include "game/reserved_names.h"
#include "records/json.h"

namespace vantor::game::instance_archive {

namespace {

using launcher_state::InstanceProvider;
using launcher_state::Loader;

constexpr std::string_view kInvalidProfile = "Invalid instance profile metadata";

// Without an optional ".vantor-disabled/" in front, recognised ignoring ASCII case.
std::string_view strip_disabled_prefix(std::string_view path) {
  // Removes one prefix at most, so a doubled ".vantor-disabled/" keeps its second copy. The result
  // is a view into the caller's characters and lives no longer than they do.
  if (path.size() >= kDisabledContentPrefix.size() &&
      ascii_lower(path.substr(0, kDisabledContentPrefix.size())) == kDisabledContentPrefix)
    path.remove_prefix(kDisabledContentPrefix.size());
  return path;
}

// The launcher's own names (temporaries, staging folders, locks) at any depth below the
// optional disabled-content folder, which the archive may name itself.
Status check_launcher_names(std::string_view path) {
  if (has_reserved_launcher_component(strip_disabled_prefix(path)))
    return fail("Instance archive cannot supply launcher metadata or shared runtime files: " +
                quoted_text(path));
  return {};
}

// An empty list passes; a caller that needs a source has to test for one itself. URLs are judged
// against the profile's provider, not on their own.
Status check_mirrors(const ArchiveFile& file, InstanceProvider provider) {
  if (file.downloads.size() > kMaxArchiveMirrors) return fail("Too many instance download mirrors");
  for (const std::string& url : file.downloads)
    if (!modpack::is_trusted_download_url(provider, url)) return fail("Untrusted instance download URL");
  return {};
}

Status check_profile(const Manifest& manifest, const norvale::TrustKeys& keys) {
  const Profile& p = manifest.profile;
  // A companion profile is held to fixed values and a verified build, and returns here without
  // reaching the rules for Java profiles below.
  if (p.runtime && p.runtime->is_norvale()) {
    if (manifest.schema != 2 || p.minecraft != kCompanionGameVersion || p.loader != Loader::Vanilla ||
        !p.loader_version.empty())
      return fail("Invalid Norvale archive profile");
    if (p.provider != InstanceProvider::Local) return fail("Norvale cannot use a Java modpack provider");
    VANTOR_TRY_VOID(norvale::verify_norvale_build_signature(*p.runtime->build(), keys));
    return {};
  }
  // The limits count bytes, not characters, and a name made only of white space counts as empty.
  if (trim_white_space(p.name).empty() || p.name.size() > kMaxProfileNameBytes ||
      has_control_char(p.name))
    return fail(std::string(kInvalidProfile));
  // Notes may span lines, so only NUL is refused here, while the name and the group refuse control
  // characters.
  if (p.notes.size() > kMaxProfileNotesBytes || p.notes.find('\0') != std::string::npos)
    return fail(std::string(kInvalidProfile));
  if (p.group.size() > kMaxProfileGroupBytes || has_control_char(p.group))
    return fail(std::string(kInvalidProfile));
  VANTOR_TRY_VOID(modpack::validate_profile_game_versions(modpack::build_pack_dependencies(p)));
  if (p.loader == Loader::Vanilla && !p.loader_version.empty())
    return fail("Vanilla profiles cannot pin a mod loader");
  if (p.settings) {
    const auto& memory = p.settings->memory_gb;
    // Both ends are inclusive: 1 and 256 pass, 0 and 257 fail, and an unset override is accepted.
    if (memory && (*memory < kMinProfileMemoryGb || *memory > kMaxProfileMemoryGb))
      return fail("Invalid instance memory override");
    const auto& java = p.settings->java_path;
    if (java && (java->size() > kMaxProfileJavaPathBytes || java->find('\0') != std::string::npos))
      return fail("Invalid Java override metadata");
  }
  return {};
}

}  // namespace

bool is_downloadable_content_path(std::string_view path) {
  // Must stay a named local, because rest and first are views into it.
  // ".vantor-disabled/Mods/a.jar" gives "mods"; a path without a slash is its own first component,
  // so plain "mods" matches too.
  const std::string lower = ascii_lower(path);
  std::string_view rest = strip_disabled_prefix(lower);
  const std::string_view first = rest.substr(0, rest.find('/'));
  return first == "mods" || first == "resourcepacks" || first == "shaderpacks";
}

Status validate_archive_manifest(const Manifest& manifest, const norvale::TrustKeys& keys) {
  if (manifest.schema != 1 && manifest.schema != 2) return fail("Unsupported .vantor archive schema");
  VANTOR_TRY_VOID(check_profile(manifest, keys));
  if (manifest.files.size() > kMaxArchiveFileRecords) return fail("Instance archive has too many files");

  const Profile& profile = manifest.profile;
  // A profile without a runtime counts as Java.
  const bool java = !profile.runtime || profile.runtime->is_java();
  // Holds views into the manifest's own strings, which stay unchanged during the loop. Duplicates
  // are exact byte matches.
  std::unordered_set<std::string_view> seen;
  std::set<std::string> paths;
  uint64_t total = 0;
  for (const ArchiveFile& file : manifest.files) {
    VANTOR_TRY_VOID(validate_archive_file_path(file.path));
    VANTOR_TRY_VOID(check_launcher_names(file.path));
    if (!seen.insert(file.path).second) return fail("Duplicate instance file path");
    if (file.size > kMaxArchiveRecordBytes) return fail("Instance file exceeds the 2 GiB limit");
    total += file.size;  // at most 19,999 sizes of at most 2 GiB: no overflow
    if (total > kMaxArchiveRecordTotal) return fail("Instance files exceed the 16 GiB limit");
    if (!is_hex_text(file.sha512, kArchiveSha512Digits))
      return fail("Invalid instance file SHA-512");
    // Full embeds each file and may list mirrors as well. Otherwise a file is either embedded
    // without mirrors or, for Java content folders, listed with mirrors and not embedded.
    if (manifest.variant == ArchiveVariant::Full) {
      if (!file.embedded) return fail("Full archives must embed every file");
      VANTOR_TRY_VOID(check_mirrors(file, profile.provider));
    } else if (!java || !is_downloadable_content_path(file.path)) {
      if (!file.embedded || !file.downloads.empty())
        return fail("Metadata configs and overrides must be embedded");
    } else {
      const std::string_view inside = strip_disabled_prefix(file.path);
      // Exactly one slash means a file directly in its content folder: "mods/a.jar" passes, while
      // "mods/sub/a.jar" has two and "mods" has none.
      if (std::count(inside.begin(), inside.end(), '/') != 1)
        return fail("Folder content cannot be represented by Metadata; use Full: " + quoted_text(file.path));
      if (file.embedded || file.downloads.empty())
        return fail("Metadata content has no verified downloadable source: " + quoted_text(file.path));
      VANTOR_TRY_VOID(check_mirrors(file, profile.provider));
    }
    paths.insert(file.path);
  }
  // Needs the complete set, since a path can conflict with one listed later.
  VANTOR_TRY_VOID(modpack::check_file_directory_conflicts(paths));
  for (const std::string& path : paths)
    if (modpack::is_game_tree_folder(ascii_lower(strip_disabled_prefix(path))))
      return fail("A modpack path is both a file and a directory: " + quoted_text(path));
  return {};
}

Result<Manifest> parse_archive_manifest(std::string_view bytes) {
  return add_error_context(records::read_json_document<Manifest>(bytes), "Parse vantor.index.json");
}

std::string serialize_archive_manifest(const Manifest& manifest) { return records::write_json_pretty(manifest); }

}  // namespace vantor::game::instance_archive
