#include "game/content/import_hooks.h"

#include "game/content/listing.h"
#include "game/content_install/index.h"
#include "game/content_install/install_execute.h"
#include "game/modpack/pack_import.h"

namespace vantor::game::content {

namespace {

// The modpack module keeps its own copy of the kind; both list the kinds in the same order.
ContentKind content_kind_of(modpack::ContentKind kind) {
  switch (kind) {
    case modpack::ContentKind::Mod:
      return ContentKind::Mod;
    case modpack::ContentKind::ResourcePack:
      return ContentKind::ResourcePack;
    case modpack::ContentKind::Shader:
      return ContentKind::Shader;
  }
  return ContentKind::Mod;
}

content_install::InstalledContent entry_of(const modpack::InstalledContent& e) {
  return {content_kind_of(e.kind), e.filename, e.project_id,     e.version_id,   e.title,   e.version_number,
          e.sha512,                e.enabled,  e.date_published, e.download_url, e.icon_url};
}

}  // namespace

void install_modpack_import_hooks() {
  modpack::ImportContentHooks hooks;
  hooks.serialize_content_index = [](const modpack::ContentIndex& index) {
    content_install::ContentIndex converted;
    converted.schema = index.schema;
    for (const auto& e : index.entries) converted.entries.push_back(entry_of(e));
    // The import checks its entries itself; an index over the limit falls back to its own form.
    auto text = content_install::content_index_document(converted);
    return text ? *text : modpack::default_content_index_text(index);
  };
  hooks.scan_installed_files = [](const std::filesystem::path& data_dir, uint64_t id, modpack::ContentKind kind,
                                  const std::vector<modpack::PlacedContentFile>& placed) {
    std::vector<InstalledFile> files;
    for (const auto& p : placed) files.push_back({p.file_name, p.sha512, p.size});
    (void)scan_installed_files(data_dir, id, content_kind_of(kind), files);
  };
  hooks.list_instance_content = [](const std::filesystem::path& data_dir, uint64_t id, modpack::ContentKind kind) {
    (void)list_instance_content(data_dir, id, content_kind_of(kind));
  };
  hooks.record_entry_identities = [](const std::filesystem::path& data_dir,
                                     const std::vector<std::pair<modpack::InstalledContent, uint64_t>>& pairs) {
    std::vector<std::pair<content_install::InstalledContent, uint64_t>> entries;
    for (const auto& [e, size] : pairs) entries.emplace_back(entry_of(e), size);
    content_install::record_entry_identities(data_dir, entries);
  };
  modpack::set_import_content_hooks(std::move(hooks));
}

}  // namespace vantor::game::content
