/*
 * Sets up a fake mirror so that a Fabric install can be tested without the network. One helper
 * makes the mirror answer under the loader host names, and the other publishes the documents and
 * jars at their full addresses. The version numbers recur in the constants, the build list, the
 * profile and the jar names, so they have to change together.
 */
#pragma once

// A Fabric build for the test release 1.21.1, published on a mirror that answers as the
// loader hosts: the service's build list and profile, and the libraries with their sidecars.

#include <string>

#include "game/minecraft/library_paths.h"
#include "support/fake_game_mirror.h"

namespace vantor::test {

inline constexpr const char* kTestFabricLoader = "0.16.10";
inline constexpr const char* kTestFabricMeta = "https://meta.fabricmc.net/v2/versions/loader/1.21.1";

inline void answer_as_loader_hosts(FakeGameMirror& mirror) {
  // Covers the Forge and NeoForge hosts as well as Fabric's, so the helper is not tied to
  // publish_test_fabric.
  for (const char* host : {"meta.fabricmc.net", "maven.fabricmc.net", "files.minecraftforge.net",
                           "maven.minecraftforge.net", "maven.neoforged.net"}) {
    mirror.answer_as(host);
  }
}

inline void publish_test_fabric(FakeGameMirror& mirror) {
  // Two builds are listed, newest first, but only 0.16.10 gets a profile below; a test that picks
  // 0.16.9 finds none published here.
  mirror.serve(kTestFabricMeta, R"([
    {"loader": {"separator": ".", "build": 10, "maven": "net.fabricmc:fabric-loader:0.16.10",
                "version": "0.16.10", "stable": true},
     "intermediary": {"maven": "net.fabricmc:intermediary:1.21.1", "version": "1.21.1",
                      "stable": true}},
    {"loader": {"separator": ".", "build": 9, "maven": "net.fabricmc:fabric-loader:0.16.9",
                "version": "0.16.9", "stable": true},
     "intermediary": {"maven": "net.fabricmc:intermediary:1.21.1", "version": "1.21.1",
                      "stable": true}}])");
  mirror.serve(std::string(kTestFabricMeta) + "/0.16.10/profile/json", R"({
    "id": "fabric-loader-0.16.10-1.21.1", "inheritsFrom": "1.21.1", "type": "release",
    "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
    "libraries": [
      {"name": "org.ow2.asm:asm:9.7.1", "url": "https://maven.fabricmc.net/"},
      {"name": "net.fabricmc:intermediary:1.21.1", "url": "https://maven.fabricmc.net/"},
      {"name": "net.fabricmc:fabric-loader:0.16.10", "url": "https://maven.fabricmc.net/"}]})");
  // These names must match the libraries of the profile above, or an install would ask for a jar
  // that is not served.
  for (const char* name : {"org.ow2.asm:asm:9.7.1", "net.fabricmc:intermediary:1.21.1",
                           "net.fabricmc:fabric-loader:0.16.10"}) {
    auto maven = game::minecraft::parse_maven_name(name);
    // A name that does not parse is a mistake in this helper, so it throws and does not publish a
    // partial set.
    if (!maven) throw std::runtime_error(maven.error().full_text());
    // The entry named after the library gives each jar different bytes, and so a different digest.
    const std::string bytes = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                        {std::string(name) + ".txt", name}});
    const std::string url = "https://maven.fabricmc.net/" + maven->relative_path;
    mirror.serve(url, bytes);
    // Computed from the bytes just served, so jar and sidecar agree even when the contents change.
    mirror.serve(url + ".sha1", sha1_hex(bytes));
  }
}

}  // namespace vantor::test
