#include "game/norvale_content/import.h"

namespace vantor::game::norvale_content {

NorvalePickerFilter norvale_content_picker_filter(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return {"Norvale mods", {"nvmod", "nvnmod"}};
    case ContentKind::ResourcePack:
      return {"Resource packs", {"zip"}};
    case ContentKind::Shader:
      return {"Norvale shaders", {"nvshader", "zip"}};
  }
  return {"Norvale mods", {"nvmod", "nvnmod"}};
}

Result<uint64_t> import_norvale_content_files(const fs::path&, uint64_t, ContentKind,
                                              const std::vector<fs::path>&) {
  return fail("not built yet");
}

}  // namespace vantor::game::norvale_content
