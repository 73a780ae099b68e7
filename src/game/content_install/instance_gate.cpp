/*
 * Decides whether Modrinth content may go into an instance at all, and holds companion instances
 * to their narrower limits. instance_gate takes the companion flag from check_instance_provider,
 * feeds it to the kind and version checks, and returns it for the planners to pass on.
 */
#include "game/content_install/instance_gate.h"

#include "game/modpack/instance_provider.h"

namespace vantor::game::content_install {

Result<bool> check_instance_provider(const std::filesystem::path& data_dir, uint64_t instance_id) {
  // Companions are allowed here: the caller narrows what they may take.
  VANTOR_TRY(bool allowed, modpack::modrinth_integration_allowed(data_dir, instance_id, true));
  if (!allowed) return fail("Modrinth integration is unavailable for FTB instances");
  return modpack::is_companion_instance(data_dir, instance_id);
}

// For an instance that is not a companion, this check and the version check pass everything.
Status check_companion_kind(bool companion, ContentKind kind) {
  if (companion && kind != ContentKind::ResourcePack)
    return fail("Modrinth can only install resource packs in Norvale");
  return {};
}

Status check_companion_version(bool companion, std::string_view minecraft_version) {
  // Compared as exact text, so "26.3.1" is refused as well.
  if (companion && minecraft_version != kCompanionMinecraftVersion)
    return fail(fmt::format("Norvale resource packs must support Minecraft {}",
                            kCompanionMinecraftVersion));
  return {};
}

Result<bool> instance_gate(const std::filesystem::path& data_dir, uint64_t instance_id,
                           ContentKind kind, std::string_view minecraft_version) {
  VANTOR_TRY(bool companion, check_instance_provider(data_dir, instance_id));
  VANTOR_TRY_VOID(check_companion_kind(companion, kind));
  VANTOR_TRY_VOID(check_companion_version(companion, minecraft_version));
  return companion;
}

}  // namespace vantor::game::content_install
