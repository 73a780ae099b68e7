#include "game/norvale_content/files.h"

#include <array>

namespace vantor::game::norvale_content {

namespace {

constexpr std::array<std::string_view, 2> kModFolders = {kNorvaleModsFolder,
                                                         kNorvaleNativeModsFolder};
constexpr std::array<std::string_view, 1> kResourcePackFolders = {kResourcePacksFolder};
constexpr std::array<std::string_view, 1> kShaderFolders = {kShaderPacksFolder};

Status not_built() { return fail("not built yet"); }

}  // namespace

std::span<const std::string_view> norvale_content_folders(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mod:
      return kModFolders;
    case ContentKind::ResourcePack:
      return kResourcePackFolders;
    case ContentKind::Shader:
      return kShaderFolders;
  }
  return kModFolders;
}

Result<fs::path> norvale_instance_path(const fs::path&, uint64_t, std::string_view, bool) {
  return std::unexpected(not_built().error());
}

bool has_disabled_suffix(std::string_view name) {
  return name.size() >= kMinDisabledNameBytes && name.ends_with(kDisabledSuffix);
}

std::string_view strip_disabled_suffix(std::string_view name) {
  return has_disabled_suffix(name) ? name.substr(0, name.size() - kDisabledSuffix.size()) : name;
}

std::optional<std::string_view> norvale_content_folder(std::string_view, ContentKind) {
  return std::nullopt;
}

Status check_norvale_content_file(const fs::path&, uint64_t, ContentKind, const fs::path&) {
  return not_built();
}

Result<std::string> read_norvale_mods_list(const fs::path&, uint64_t) {
  return std::unexpected(not_built().error());
}

std::vector<std::string> enabled_norvale_mod_ids(std::string_view) { return {}; }

Status write_norvale_mod_states(const fs::path&, uint64_t, const NorvaleModStates&) {
  return not_built();
}

}  // namespace vantor::game::norvale_content
