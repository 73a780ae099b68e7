/*
 * Installs a catalog project into an instance and finds updates for an installed shader. Both
 * paths obtain the catalog, find the project by id and check its current release against a fixed
 * companion revision before handing over to an installer. Shaders go to the shader installer with
 * a chosen version and the raw document. Other kinds go to the bridge tool with a rewritten
 * document that revokes the project's other artifacts, which pins the tool to the chosen one. The
 * listing is refreshed only once an install has succeeded.
 */
#include "game/norvale_catalog/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "game/norvale/build_trust.h"
#include "game/norvale/instance_record.h"
#include "game/norvale_catalog/document.h"
#include "game/norvale_catalog/shader.h"
#include "records/json_writer.h"

namespace vantor::game::norvale_catalog {

namespace {

using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

// Gives nullptr both for a missing member and for one that is not text. The result points into the
// value, so it must not be used after the tree changes.
const std::string* text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// The `sha256` text of a version element's `file` object, or nullptr.
const std::string* version_digest(const JsonValue& version) {
  const JsonValue* file = version.find("file");
  return file ? text_member(*file, "sha256") : nullptr;
}

Result<NorvaleCatalogClient> install_catalog_client(SharedCancelFlag cancel,
                                                    const ProjectInstallSetup& setup) {
  const norvale::NorvaleServices& services = setup.tool.services;
  return norvale_catalog_client(std::move(cancel),
                                CatalogSites{services.catalog_site, services.web_site},
                                setup.tool.test, setup.cache);
}

// The result points into the catalog, so the caller has to hold its SharedCatalog for as long as
// the project is used.
const CatalogProject* find_project(const NorvaleCatalog& catalog, std::string_view id) {
  for (const CatalogProject& project : catalog.projects)
    if (project.id == id) return &project;
  return nullptr;
}

}  // namespace

// Sets only the Minecraft version and leaves the other fields at their defaults, so releases are
// judged for the companion's version rather than the instance's build.
NorvaleRevision companion_install_revision() {
  NorvaleRevision revision;
  revision.minecraft_version = std::string(kCompanionMinecraftVersion);
  return revision;
}

Status check_norvale_project_kind(const CatalogProject& project, ContentKind kind,
                                  const NorvaleRevision& revision) {
  if (project.kind != kind) return fail(std::string(kWrongProjectKind));
  // A value here is the reason for refusal; an empty result means that the release can be
  // installed.
  if (auto problem = pick_norvale_release(project, revision))
    return fail(fmt::format("{} cannot be installed: {}", project.name, *problem));
  return {};
}

// Compares the text exactly and passes over elements whose version is missing or not text.
const JsonValue* find_catalog_version_value(const JsonArray& versions, std::string_view version) {
  for (const JsonValue& value : versions) {
    const std::string* text = text_member(value, "version");
    if (text && *text == version) return &value;
  }
  return nullptr;
}

// The project must come from this same document, since its release is looked up again in the JSON
// by version text. With digests A, B and C, where B belongs to the chosen release, the result
// gains revocations for A and C.
Result<std::string> parse_norvale_registry(std::string_view document, const CatalogProject& project,
                                           const NorvaleRevision& revision) {
  // Passing the project's own kind makes the kind test succeed, so only the release is judged
  // here.
  VANTOR_TRY_VOID(check_norvale_project_kind(project, project.kind, revision));
  VANTOR_TRY_VOID(validate_norvale_catalog_value(document));
  const std::optional<CatalogRelease> release = find_norvale_version(project, revision);
  if (!release) return fail(std::string(kMissingInstallCandidate));

  VANTOR_TRY(JsonValue tree, records::read_json_value(document));
  JsonObject* top = tree.as_object();
  const JsonValue* projects = top ? top->find("projects") : nullptr;
  if (!projects || !projects->as_array()) return fail(std::string(kInvalidRegistry));
  const JsonValue* entry = find_catalog_project_value(*projects->as_array(), project.id);
  const JsonValue* versions_value = entry ? entry->find("versions") : nullptr;
  const JsonArray* versions = versions_value ? versions_value->as_array() : nullptr;
  if (!versions) return fail(std::string(kMissingProjectVersions));
  const JsonValue* candidate = find_catalog_version_value(*versions, release->version);
  const std::string* kept = candidate ? version_digest(*candidate) : nullptr;
  if (!kept) return fail(std::string(kMissingCandidateChecksum));

  // Repeated digests each get their own entry: the tool reads the list as written.
  std::vector<std::string> others;
  // The digests are copied before the tree is changed: adding "revoked" to the top object can
  // invalidate pointers such as kept and versions, which are not used after this loop.
  for (const JsonValue& version : *versions) {
    const std::string* digest = version_digest(version);
    // A version sharing the chosen digest is left out, because revoking that digest would block
    // the chosen file too.
    if (digest && *digest != *kept) others.push_back(*digest);
  }

  // A missing list is created, while a member that is present but not an array fails below.
  // Existing revocations stay, with the new ones added after them.
  if (!top->find("revoked")) top->members().emplace_back("revoked", JsonArray{});
  JsonArray* revoked = top->find("revoked")->as_array();
  if (!revoked) return fail(std::string(kInvalidRevocations));
  for (std::string& digest : others) {
    JsonObject revocation;
    revocation.insert("id", JsonValue(project.id));
    revocation.insert("sha256", JsonValue(std::move(digest)));
    revocation.insert("reason", JsonValue(std::string(kOtherArtifactReason)));
    revoked->emplace_back(std::move(revocation));
  }

  // The tree keeps every object's keys in document order, and the writer escapes only the
  // quotation mark, the backslash and control characters.
  records::JsonWriter writer(records::JsonWriter::Layout::Compact);
  records::write_json_tree(writer, tree);
  return writer.take();
}

Status install_norvale_project(const std::filesystem::path& data_dir, uint64_t instance_id,
                               ContentKind kind, std::string_view project_id,
                               SharedCancelFlag cancel, const ProgressSink& sink,
                               const ProjectInstallSetup& setup) {
  if (!is_catalog_id(project_id)) return fail(std::string(kInvalidNorvaleProjectId));
  const norvale::TrustKeys& keys = setup.tool.keys;
  VANTOR_TRY(const std::optional<norvale::Build> build,
             norvale::read_norvale_instance_build(data_dir, instance_id, keys));
  if (!build) return fail(std::string(norvale_bridge::kNotNorvaleInstance));
  // Stands before the catalog request, so a build whose signature fails ends the install without a
  // download.
  VANTOR_TRY_VOID(norvale::verify_norvale_build_signature(*build, keys));
  VANTOR_TRY(const NorvaleCatalogClient client, install_catalog_client(cancel, setup));

  send_progress(sink, progress_stage_event(std::string(kCheckingProject), 0, 0));
  // Forced: the page may have shown an older document, and the check must judge this one.
  VANTOR_TRY(const SharedCatalog catalog, parse_norvale_catalog(client, true));
  const CatalogProject* project = find_project(*catalog, project_id);
  if (!project) return fail(std::string(kProjectGone));
  const NorvaleRevision revision = companion_install_revision();
  VANTOR_TRY_VOID(check_norvale_project_kind(*project, kind, revision));
  // Catches a cancellation made during the checks, before an installer starts; from here on the
  // flag is passed along to them.
  if (cancel && cancel->is_cancelled()) return fail(browsing_cancelled());

  if (kind == ContentKind::Shader) {
    const std::optional<CatalogRelease> release = find_norvale_version(*project, revision);
    if (!release) return fail(std::string(kMissingShaderRelease));
    VANTOR_TRY_VOID(install_registry_shader(data_dir, instance_id, *project, release->version,
                                            catalog->raw, cancel, sink, setup.tool.test));
  } else {
    // Built from the same forced download that was just checked, so the tool is given the release
    // judged above.
    VANTOR_TRY(const std::string pinned, parse_norvale_registry(catalog->raw, *project, revision));
    norvale_bridge::NorvaleToolContext tool{data_dir, instance_id, cancel, sink, setup.tool};
    VANTOR_TRY_VOID(norvale_bridge::install_norvale_registry_mod(tool, project_id, pinned));
  }
  refresh_norvale_listing_after_install(data_dir, instance_id, *project, setup.tool.test);
  return {};
}

// An empty outcome means nothing to update and is not an error, even when the project has left the
// catalog. Otherwise the line names the old and new versions, and the update has been installed
// unless check_only is set.
Result<std::optional<std::string>> resolve_install_candidate(
    const std::filesystem::path& data_dir, uint64_t instance_id, std::string_view project_id,
    std::string_view installed_version, bool check_only, SharedCancelFlag cancel,
    const ProgressSink& sink, const ProjectInstallSetup& setup) {
  using Outcome = std::optional<std::string>;
  VANTOR_TRY(const NorvaleCatalogClient client, install_catalog_client(cancel, setup));
  // A check may use the cached document; an update installs only from the current one.
  VANTOR_TRY(const SharedCatalog catalog, parse_norvale_catalog(client, !check_only));
  const CatalogProject* project = find_project(*catalog, project_id);
  if (!project) return Outcome();
  const NorvaleRevision revision = companion_install_revision();
  const auto& releases = project->releases;
  // Stops at the first unrevoked release for the companion's Minecraft version. Given 1.2
  // (revoked), 1.1 and 1.0 for that version, current is 1.1: an installed 1.0 is offered 1.1,
  // while an installed 1.2 gets nothing because it is listed before it.
  auto current = releases.begin();
  while (current != releases.end() &&
         (current->game != revision.minecraft_version || current->revoked))
    ++current;
  if (current == releases.end() || current->version == installed_version) return Outcome();
  // Only a release listed after the current one is older: any other version is unknown here
  // or newer, and nothing is taken for it.
  const bool older = std::any_of(std::next(current), releases.end(), [&](const CatalogRelease& r) {
    // Only the version text counts, so an installed release that was since revoked, or was made
    // for another Minecraft version, still qualifies for the update.
    return r.version == installed_version;
  });
  if (!older) return Outcome();
  // Comes after the empty outcomes, so a problem with the current release is reported only when
  // there is an update to offer. It applies to a mere check as well, and refuses projects that are
  // not shaders.
  VANTOR_TRY_VOID(check_norvale_project_kind(*project, ContentKind::Shader, revision));
  std::string line = fmt::format("{}: {} → {}", project->name, installed_version, current->version);
  // A check ends here, before anything is installed or the listing refreshed.
  if (check_only) return Outcome(std::move(line));
  VANTOR_TRY_VOID(install_registry_shader(data_dir, instance_id, *project, current->version,
                                          catalog->raw, cancel, sink, setup.tool.test));
  refresh_norvale_listing_after_install(data_dir, instance_id, *project, setup.tool.test);
  return Outcome(std::move(line));
}

}  // namespace vantor::game::norvale_catalog
