#include "game/modpack/update/update_link.h"

#include <memory>
#include <set>

#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/update/update_paths.h"

namespace vantor::game::modpack {

Result<launcher_state::PackUpdateLink> read_pack_update_link(const std::filesystem::path& data_dir,
                                                             uint64_t instance_id) {
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, instance_id));
  if (!receipt) return fail(std::string(kNoPackReceipt));
  VANTOR_TRY(auto provider, validate_pack_receipt(data_dir, instance_id, *receipt));
  if (!receipt->origin) return fail("This instance is not linked to an online pack release");
  const RemoteOrigin& origin = *receipt->origin;
  // Every catalog's identifiers go into request paths, so all are held to the one rule.
  VANTOR_TRY_VOID(validate_modrinth_id(origin.project_id));
  VANTOR_TRY_VOID(validate_modrinth_id(origin.version_id));
  auto paths = std::make_shared<std::set<std::string>>();
  for (const auto& f : receipt->files) paths->insert(strip_disabled_suffix(f.path));
  launcher_state::PackUpdateLink link;
  link.project_id = origin.project_id;
  link.version_id = origin.version_id;
  link.installed_version = receipt->version.empty() ? origin.version_id : receipt->version;
  link.installed_paths = std::move(paths);
  link.instance = instance_id;
  link.provider = provider;
  return link;
}

}  // namespace vantor::game::modpack
