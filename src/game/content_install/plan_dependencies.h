#pragma once

// Dependency resolution and the conflict check of one planning run: every selected version is
// walked depth first, one version is chosen per project, and declared incompatibilities are
// checked against the plan and the installed content.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/install_plan.h"
#include "game/content_install/storage.h"
#include "game/modrinth/client.h"

namespace vantor::game::content_install {

inline constexpr size_t kMaxPlannedProjects = 64;

struct PlanBuilder {
  std::vector<ContentPlanItem> items;
  std::vector<modrinth::Dependency> incompatibilities;
  std::vector<std::string> warnings;
  std::vector<content_discovery::InstalledIdentity> identified;
  modrinth::ModrinthClient* client = nullptr;
  ContentProfile profile;
  std::map<std::string, std::string> planned;         // project id -> version id
  std::map<std::string, modrinth::Version> selected;  // project id -> selected version
  bool companion = false;
  bool include_optional = false;
};

// Plans `version` and, depth first, its required dependencies. `expected` is the requested
// kind for a root; dependencies take any kind.
Status resolve_install_dependencies(PlanBuilder& builder, const modrinth::Version& version,
                                    std::optional<ContentKind> expected, bool root);

Status check_plan_conflicts(const PlanBuilder& builder);

}  // namespace vantor::game::content_install
