#include "game/norvale_catalog/install.h"

namespace vantor::game::norvale_catalog {

NorvaleRevision companion_install_revision() {
  NorvaleRevision revision;
  revision.minecraft_version = std::string(kCompanionMinecraftVersion);
  return revision;
}

Status check_norvale_project_kind(const CatalogProject&, ContentKind, const NorvaleRevision&) {
  return fail("not built yet");
}

Result<std::string> parse_norvale_registry(std::string_view, const CatalogProject&,
                                           const NorvaleRevision&) {
  return fail("not built yet");
}

const records::JsonValue* find_catalog_version_value(const records::JsonArray&,
                                                     std::string_view) {
  return nullptr;
}

Status install_norvale_project(const std::filesystem::path&, uint64_t, ContentKind,
                               std::string_view, SharedCancelFlag, const ProgressSink&,
                               const ProjectInstallSetup&) {
  return fail("not built yet");
}

Result<std::optional<std::string>> resolve_install_candidate(
    const std::filesystem::path&, uint64_t, std::string_view, std::string_view, bool,
    SharedCancelFlag, const ProgressSink&, const ProjectInstallSetup&) {
  return fail("not built yet");
}

}  // namespace vantor::game::norvale_catalog
