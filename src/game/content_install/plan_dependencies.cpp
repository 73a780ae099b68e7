/*
 * Walks a Modrinth version's dependency graph depth first and gathers the outcome in one shared
 * PlanBuilder: the version planned per project, the items to install, warnings and declared
 * incompatibilities. resolve_install_dependencies recurses, and required_dependency_version turns
 * each dependency into one concrete version before the next step down. Incompatibilities are only
 * collected during the walk, so check_plan_conflicts has to run after the last root is resolved. A
 * failure returns at once and leaves the builder partly filled, so it no longer describes a usable
 * plan.
 */
#include "game/content_install/plan_dependencies.h"

#include <algorithm>

#include "core/text.h"
#include "game/content_install/index.h"
#include "game/modrinth/api.h"

namespace vantor::game::content_install {

namespace {

// Accepts 1 to 64 ASCII letters and digits. The ranges are spelled out so the result does not
// depend on the locale; "ab-1" fails on the hyphen.
bool is_strict_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// An unsupported client side decides alone. Otherwise every listed environment must be a server
// one, so {"server_only", "client"} is not server-only. The empty check matters because all_of is
// true for an empty list.
bool is_server_only(const modrinth::Project& project) {
  if (project.client_side == "unsupported") return true;
  return !project.environment.empty() &&
         std::all_of(project.environment.begin(), project.environment.end(),
                     [](const std::string& e) {
                       return e == "server_only" || e == "dedicated_server_only";
                     });
}

// An absent id matches anything, so an incompatibility with only a project id hits every version
// of it. With both ids absent it would match everything, which is why check_plan_conflicts rejects
// that case first.
bool matches(const modrinth::Dependency& incompatibility, std::string_view project,
             std::string_view version) {
  return (!incompatibility.project_id || *incompatibility.project_id == project) &&
         (!incompatibility.version_id || *incompatibility.version_id == version);
}

std::string dependency_name(const modrinth::Dependency& dependency) {
  if (dependency.project_id) return *dependency.project_id;
  if (dependency.version_id) return *dependency.version_id;
  if (dependency.file_name) return *dependency.file_name;
  return "unspecified";
}

// The version a required dependency that names only its project is planned with.
Result<modrinth::Version> version_for_project(PlanBuilder& builder, const std::string& project_id) {
  VANTOR_TRY(modrinth::Project project,
             modrinth::fetch_modrinth_project(*builder.client, project_id));
  VANTOR_TRY(ContentKind kind, parse_dependency_project_type(project.project_type));
  // A version already decided on is preferred over a fresh choice: the user's selection, then the
  // one planned in this run, then the one installed. This keeps a shared dependency from being
  // resolved to two versions.
  std::optional<modrinth::Version> candidate;
  if (auto it = builder.selected.find(project_id); it != builder.selected.end()) {
    candidate = it->second;
  } else {
    std::optional<std::string> version_id;
    if (auto planned = builder.planned.find(project_id); planned != builder.planned.end()) {
      version_id = planned->second;
    } else {
      for (const auto& file : builder.identified)
        if (file.project_id == project_id) {
          version_id = file.version_id;
          break;
        }
    }
    if (version_id) {
      VANTOR_TRY(modrinth::Version fetched,
                 modrinth::fetch_modrinth_version(*builder.client, *version_id));
      candidate = std::move(fetched);
    }
  }
  // The candidate is a preference only. If it belongs to another project or does not fit the
  // instance, the listing below decides.
  if (candidate && candidate->project_id == project_id &&
      modrinth::version_fits_instance(*candidate, builder.profile, kind))
    return std::move(*candidate);

  VANTOR_TRY(
      std::vector<modrinth::Version> listed,
      modrinth::list_versions_for_instance(*builder.client, project_id, builder.profile, kind));
  // Both pointers point into `listed`, so the chosen version is copied on return.
  const modrinth::Version* release = nullptr;
  const modrinth::Version* any = nullptr;
  // Takes the first fitting release in list order, or the first fitting version if there is no
  // release. For beta 3, release 2, release 1 the result is release 2.
  for (const auto& version : listed) {
    if (version.project_id != project_id ||
        !modrinth::version_fits_instance(version, builder.profile, kind))
      continue;
    if (!any) any = &version;
    if (!release && version.version_type == "release") release = &version;
  }
  const modrinth::Version* chosen = release ? release : any;
  if (!chosen)
    return fail(fmt::format("No compatible version is available for required dependency {}",
                            quoted_text(project.title)));
  if (chosen->version_type != "release")
    builder.warnings.push_back(
        fmt::format("Required dependency {} uses a {} version ({})", quoted_text(project.title),
                    quoted_text(chosen->version_type), quoted_text(chosen->version_number)));
  return *chosen;
}

Result<modrinth::Version> required_dependency_version(PlanBuilder& builder,
                                                      const modrinth::Dependency& dependency) {
  if (dependency.version_id) {
    // A version id takes precedence over a project id. Whether that version fits the instance is
    // not tested here but by resolve_install_dependencies, which receives the result.
    VANTOR_TRY(modrinth::Version version,
               modrinth::fetch_modrinth_version(*builder.client, *dependency.version_id));
    if (version.id != *dependency.version_id) return fail("Dependency version identity mismatch");
    if (dependency.project_id && version.project_id != *dependency.project_id)
      return fail("Dependency project/version identity mismatch");
    return version;
  }
  if (!dependency.project_id)
    return fail(fmt::format(
        "A required dependency is only identified by filename; cannot safely resolve {}",
        dependency.file_name ? quoted_text(*dependency.file_name) : std::string("unknown file")));
  return version_for_project(builder, *dependency.project_id);
}

}  // namespace

Status resolve_install_dependencies(PlanBuilder& builder, const modrinth::Version& version,
                                    std::optional<ContentKind> expected, bool root) {
  VANTOR_TRY_VOID(check_cancelled(builder.client->cancel));
  if (!is_strict_id(version.id) || !is_strict_id(version.project_id))
    return fail("Invalid Modrinth identifier");
  // Reaching the same version again is success, which ends cycles and shared branches. A second
  // version of a planned project is an error, as only one can be installed.
  if (auto it = builder.planned.find(version.project_id); it != builder.planned.end()) {
    if (it->second == version.id) return {};
    return fail(fmt::format("Conflicting required versions of project {}: {} and {}",
                            version.project_id, it->second, version.id));
  }
  // Tested before the insertion below, so the 65th distinct project fails. As each level plans a
  // project before descending, this also bounds the recursion depth.
  if (builder.planned.size() >= kMaxPlannedProjects)
    return fail(fmt::format("Dependency graph exceeds {} projects", kMaxPlannedProjects));

  VANTOR_TRY(modrinth::Project project,
             modrinth::fetch_modrinth_project(*builder.client, version.project_id));
  if (project.id != version.project_id) return fail("Project/version identity mismatch");
  const std::string title = quoted_text(project.title);
  if (is_server_only(project))
    return fail(fmt::format(
        "{} is explicitly server-only and cannot be installed into a client instance", title));
  VANTOR_TRY(ContentKind kind, parse_dependency_project_type(project.project_type));
  if (builder.companion && kind != ContentKind::ResourcePack)
    return fail(fmt::format("{} requires content that Modrinth cannot install in Norvale", title));
  // Dependencies pass no expected kind and skip this check.
  if (expected && *expected != kind)
    return fail("Project type does not match the selected content category");
  if (!modrinth::version_fits_instance(version, builder.profile, kind))
    return fail(fmt::format("{} {} is incompatible with Minecraft {} and the selected loader",
                            title, quoted_text(version.version_number),
                            quoted_text(builder.profile.game_version)));
  // Only an unmanaged file of a different version blocks the plan. A managed one may be replaced,
  // and the same version needs no replacement.
  for (const auto& file : builder.identified) {
    if (file.project_id == version.project_id && file.version_id != version.id && !file.managed)
      return fail(fmt::format(
          "{} already exists as an unmanaged {} file (version {}). Remove or manage that file "
          "explicitly before replacing it",
          title, content_kind_display_name(file.kind), file.version_id));
  }
  // Must come before the dependency loop: if A requires B and B requires A, the inner visit to A
  // finds this entry and stops instead of recursing forever.
  builder.planned[version.project_id] = version.id;

  VANTOR_TRY(modrinth::VersionFile chosen, primary_content_file(version, kind));
  VANTOR_TRY_VOID(check_content_file_rules(chosen, kind));

  for (const auto& dependency : version.dependencies) {
    VANTOR_TRY_VOID(check_cancelled(builder.client->cancel));
    const std::string& type = dependency.dependency_type;
    if (type == "incompatible") {
      // Not judged yet, because projects planned later could still match it.
      builder.incompatibilities.push_back(dependency);
    } else if (type == "embedded") {
    } else if (type == "optional" && !builder.include_optional) {
      builder.warnings.push_back(fmt::format("Optional dependency {} is not selected",
                                             quoted_text(dependency_name(dependency))));
    } else if (type == "required" || type == "optional") {
      // With include_optional set, optional dependencies take this path too, so one that cannot be
      // resolved fails the whole plan.
      VANTOR_TRY(modrinth::Version needed, required_dependency_version(builder, dependency));
      VANTOR_TRY_VOID(resolve_install_dependencies(builder, needed, std::nullopt, false));
    } else {
      return fail(fmt::format("Unknown dependency type: {}", quoted_text(type)));
    }
  }

  // The `selected` test covers a selected project first reached as another's dependency, since its
  // own root call would then return early at the planned check.
  bool becomes_item = root || builder.selected.contains(version.project_id);
  if (!becomes_item) {
    // A dependency already installed in this exact version needs no item. It still stays in
    // `planned`, and its own dependencies were walked above.
    becomes_item = std::none_of(builder.identified.begin(), builder.identified.end(),
                                [&](const content_discovery::InstalledIdentity& file) {
                                  return file.project_id == version.project_id &&
                                         file.version_id == version.id;
                                });
  }
  if (!becomes_item) return {};
  for (const auto& file : version.files) {
    if (file.filename != chosen.filename && file.file_type == "required-resource-pack")
      return fail(fmt::format(
          "{} includes an additional required resource-pack file ({}). Install that accompanying "
          "pack explicitly; automatic multi-file versions are not supported",
          title, quoted_text(file.filename)));
  }
  // Added after the recursion, so dependencies precede what needs them: A requiring B requiring C
  // yields C, B, A.
  builder.items.push_back(
      ContentPlanItem{std::move(project), version, std::move(chosen), kind, !root});
  return {};
}

Status check_plan_conflicts(const PlanBuilder& builder) {
  for (const auto& incompatibility : builder.incompatibilities) {
    if (!incompatibility.project_id && !incompatibility.version_id)
      return fail("An incompatibility is only specified by filename and cannot be verified safely");
    for (const auto& [project, version] : builder.planned)
      if (matches(incompatibility, project, version))
        return fail(
            fmt::format("Selected content conflicts with project {} version {}", project, version));
    for (const auto& file : builder.identified) {
      // A planned project was judged above by its planned version. If X moves from version 1 to 2,
      // an incompatibility with version 1 must not count the file about to be replaced.
      if (builder.planned.contains(file.project_id)) continue;
      if (matches(incompatibility, file.project_id, file.version_id))
        return fail(
            fmt::format("Installed project {} conflicts with this installation", file.project_id));
    }
  }
  return {};
}

}  // namespace vantor::game::content_install
