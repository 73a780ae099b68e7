#pragma once

#include <string>

namespace vantor::game::loaders {

// Where the mod loaders' services are reached: each is a scheme and host without a trailing
// slash, below which the loaders' own fixed paths are appended. The defaults are the
// projects' own hosts.
struct LoaderServices {
  // The Fabric metadata service ("/v2/versions/loader/...").
  std::string fabric_meta_url = "https://meta.fabricmc.net";
  // Forge's files host: the build list and the promotions ("/net/minecraftforge/forge/...").
  std::string forge_files_url = "https://files.minecraftforge.net";
  // Forge's Maven repository, where its installers are published.
  std::string forge_maven_url = "https://maven.minecraftforge.net";
  // NeoForge's Maven repository ("/releases/net/neoforged/neoforge/...").
  std::string neoforge_maven_url = "https://maven.neoforged.net";
};

}  // namespace vantor::game::loaders
