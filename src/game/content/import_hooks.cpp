/*
 * Fills the modpack import's hook table with content functions and hands it over in one move.
 * Through the hooks, an import can prime the metadata cache and record identities.
 */
#include "game/content/import_hooks.h"

#include "game/content/listing.h"
#include "game/content_install/install_execute.h"
#include "game/modpack/pack_import.h"

namespace vantor::game::content {

void install_modpack_import_hooks() {
  modpack::ImportContentHooks hooks;
  hooks.scan_installed_files = [](const std::filesystem::path& data_dir, uint64_t id,
                                  ContentKind kind,
                                  const std::vector<modpack::PlacedContentFile>& placed) {
    // Only name, digest and size are passed on; the scan's status is dropped, so a failure does
    // not reach the import.
    std::vector<InstalledFile> files;
    for (const auto& p : placed) files.push_back({p.file_name, p.sha512, p.size});
    (void)scan_installed_files(data_dir, id, kind, files);
  };
  // Run for its side effect: listing reads the metadata and writes the cache, and the items are
  // thrown away.
  hooks.list_instance_content = [](const std::filesystem::path& data_dir, uint64_t id,
                                   ContentKind kind) {
    (void)list_instance_content(data_dir, id, kind);
  };
  hooks.record_entry_identities = content_install::record_entry_identities;
  modpack::set_import_content_hooks(std::move(hooks));
}

}  // namespace vantor::game::content
