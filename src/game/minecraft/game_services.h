#pragma once

#include <string>

namespace vantor::game::minecraft {

// Where the game maker's services are reached. Version documents, libraries and the client
// come from the full addresses that the version list and documents give; these are the two
// addresses the launcher builds itself. The defaults are the maker's own hosts.
struct GameServices {
  // The version list.
  std::string version_manifest_url =
      "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
  // Asset objects live below it at "/<first two hex digits>/<hash>".
  std::string resources_url = "https://resources.download.minecraft.net";
};

}  // namespace vantor::game::minecraft
