/*
 * Reads an instance's pack receipt to answer two questions before an update: which online release
 * the instance is linked to, and how its files stand against a candidate release. Both functions
 * key files by path without the disabled suffix, so a disabled file matches the same file under
 * its enabled name. Both fail when the instance has no receipt.
 */
#include "game/modpack/update/update_link.h"

#include <memory>
#include <set>

#include "core/ascii.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/update/update_paths.h"
#include "game/modpack/update/update_review.h"
#include "launcher_state/store/paths.h"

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
  // The version text is optional in the receipt; the release's identifier stands in when it is
  // empty.
  link.installed_version = receipt->version.empty() ? origin.version_id : receipt->version;
  link.installed_paths = std::move(paths);
  link.instance = instance_id;
  link.provider = provider;
  link.record = receipt_record(*receipt, instance_id);
  return link;
}

Result<std::map<std::string, InstalledPackFile>> read_installed_pack_files(
    const PreparedPack& release, const std::filesystem::path& data_dir, uint64_t instance_id,
    const CancelFlag& cancel) {
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, instance_id));
  if (!receipt) return fail(std::string(kNoPackReceipt));
  // Paths from the index and the overrides go in first with a placeholder; the digests from
  // release_sha512 then overwrite it where there is one.
  std::map<std::string, std::string> shipped;
  if (release.snapshot)
    for (const IndexFile& f : release.snapshot->index.files)
      shipped.emplace(strip_disabled_suffix(f.path), "");
  for (const PackEntry& f : release.overrides) shipped.emplace(strip_disabled_suffix(f.path), "");
  for (const auto& [path, sha] : release_sha512(release))
    shipped[strip_disabled_suffix(path)] = sha;
  const std::filesystem::path instance = launcher_state::instance_dir(data_dir, instance_id);
  std::map<std::string, InstalledPackFile> installed;
  for (const ReceiptFile& f : receipt->files) {
    const std::string key = strip_disabled_suffix(f.path);
    InstalledPackFile file{ascii_lower(f.sha512), true, false};
    auto ships = shipped.find(key);
    const bool same_bytes = ships != shipped.end() && ships->second == file.sha512;
    // Hashing is limited to files whose bytes the release would replace or drop. User data and
    // files shipped with the same SHA-512 keep the initial values, present and unchanged, without
    // a look at the disk.
    if (!is_user_data_path(key) && !same_bytes) {
      VANTOR_TRY(LocatedPackFile located, locate_pack_file(instance, f.path, cancel));
      file.present = located.digest.has_value();
      // A missing file has no digest and so counts as absent, not as changed. Hash and size must
      // both match the receipt.
      file.changed_locally = located.digest && *located.digest != FileDigest{file.sha512, f.size};
    }
    // If two receipt paths reduce to one key, the first is kept.
    installed.emplace(key, std::move(file));
  }
  return installed;
}

}  // namespace vantor::game::modpack
