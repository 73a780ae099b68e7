#pragma once

// The companion instance of the listing and change tests: the game directory of the file
// tests, marked as a companion instance, with mods of either package form, resource packs and
// a place outside the instance for what must survive.

#include <filesystem>
#include <string>
#include <string_view>

#include "files_support.h"

namespace vantor::test {

class NorvaleInstance : public game::norvale_content::test_support::CompanionGame {
 public:
  static constexpr uint64_t kId = kInstance;
  NorvaleInstance() { mark_companion(); }
  const std::filesystem::path& data_dir() const { return dir.path(); }
  std::filesystem::path outside(std::string_view rel) const { return dir.path() / "outside" / rel; }
  std::filesystem::path put(std::string_view rel, std::string_view bytes) const {
    return write(rel, bytes);
  }
  std::filesystem::path write_outside(std::string_view rel, std::string_view bytes) const {
    return dir.write("outside/" + std::string(rel), bytes);
  }
  // A `.nvnmod` gets its JSON manifest, anything else the TOML one (the test is exact case,
  // as the manifest reader's is).
  std::filesystem::path mod(std::string_view rel, std::string_view id,
                            std::string_view name = "") const {
    if (std::string(rel).find(".nvnmod") != std::string::npos)
      return write_zip(rel,
                       {{"norvale-native.json", "{\"id\":\"" + std::string(id) + "\",\"name\":\"" +
                                                    std::string(name) + "\",\"version\":\"1\"}"}});
    return write_zip(rel, {{"norvale-mod.toml", "id = \"" + std::string(id) + "\"\nname = \"" +
                                                    std::string(name) +
                                                    "\"\nversion = \"2.0\"\napi = \"0.3\"\n"}});
  }
  std::filesystem::path resource_pack(std::string_view rel, std::string_view description) const {
    return write_zip(rel, {{"pack.mcmeta",
                            "{\"pack\":{\"description\":\"" + std::string(description) + "\"}}"}});
  }
  void mods_list(std::string_view text) const { write("norvale-mods.txt", text); }
};

}  // namespace vantor::test
