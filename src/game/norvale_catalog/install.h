#pragma once

// Installs a catalog project into a companion instance and finds newer releases of installed
// catalog shaders. This module only decides which release is taken: shaders go to the
// launcher's own shader installer, everything else to the companion's launcher tool, which
// is handed a copy of the catalog in which every other artifact of the project is revoked so
// that it can only take the release checked here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_catalog/browse.h"
#include "game/norvale_catalog/catalog.h"
#include "game/transfers.h"
#include "records/json_value.h"

namespace vantor::game::norvale_catalog {

// Every catalog install targets the companion's one Minecraft version.
inline constexpr std::string_view kCompanionMinecraftVersion = "26.3";

inline constexpr std::string_view kCheckingProject = "Checking Norvale project…";
inline constexpr std::string_view kInvalidNorvaleProjectId = "Invalid Norvale project ID";
inline constexpr std::string_view kProjectGone =
    "This project is no longer available in the Norvale catalog";
inline constexpr std::string_view kWrongProjectKind =
    "This Norvale project belongs to a different content type";
inline constexpr std::string_view kMissingShaderRelease = "Missing shader release";
inline constexpr std::string_view kMissingInstallCandidate = "Missing Norvale install candidate";
inline constexpr std::string_view kInvalidRegistry = "Invalid Norvale registry";
inline constexpr std::string_view kMissingProjectVersions = "Missing Norvale project versions";
inline constexpr std::string_view kMissingCandidateChecksum = "Missing Norvale candidate checksum";
inline constexpr std::string_view kInvalidRevocations = "Invalid Norvale revocations";
inline constexpr std::string_view kOtherArtifactReason =
    "Another artifact was selected for this installation";

// What an installation needs besides its inputs. Everything is built in; the catalog site
// comes from the services, and the cache is the process-wide one unless one is given.
struct ProjectInstallSetup {
  norvale_bridge::LauncherToolSetup tool;
  std::shared_ptr<CatalogCache> cache;  // tests and the probe only
};

// The revision every catalog install is checked against: Minecraft 26.3 and nothing else.
NorvaleRevision companion_install_revision();

// The project must be of `kind` and its current release installable for `revision`.
Status check_norvale_project_kind(const CatalogProject& project, ContentKind kind,
                                  const NorvaleRevision& revision);

// The catalog document with every artifact of the project but the chosen release's revoked,
// written compactly with each object's keys in document order.
Result<std::string> parse_norvale_registry(std::string_view document, const CatalogProject& project,
                                           const NorvaleRevision& revision);

// The first element of a project's `versions` that is an object whose `version` is `version`.
const records::JsonValue* find_catalog_version_value(const records::JsonArray& versions,
                                                     std::string_view version);

// Installs the project's current release for 26.3 into the instance, from a freshly read
// catalog; on success the instance's listing of the project's kind is refreshed.
Status install_norvale_project(const std::filesystem::path& data_dir, uint64_t instance_id,
                               ContentKind kind, std::string_view project_id,
                               SharedCancelFlag cancel, const ProgressSink& sink,
                               const ProjectInstallSetup& setup = {});

// For an installed catalog shader at `installed_version`: none when there is nothing newer to
// take (or the project left the catalog), else "<name>: <installed> → <new>", after
// installing the new release unless `check_only`.
Result<std::optional<std::string>> resolve_install_candidate(
    const std::filesystem::path& data_dir, uint64_t instance_id, std::string_view project_id,
    std::string_view installed_version, bool check_only, SharedCancelFlag cancel,
    const ProgressSink& sink, const ProjectInstallSetup& setup = {});

}  // namespace vantor::game::norvale_catalog
