#pragma once

// A companion instance's game directory in a temporary data directory, and the content
// packages the tests put into it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game/content_kind.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace vantor::game::norvale_content::test_support {

namespace fs = std::filesystem;

template <class R>
std::string error_text(const R& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

class CompanionGame {
 public:
  static constexpr uint64_t kInstance = 7;
  fs::path data() const { return dir.path(); }
  fs::path game() const { return dir.path() / "instances" / "7" / "game"; }
  fs::path in_game(std::string_view rel) const { return game() / rel; }
  // A package archive at <game>/<rel> (parents made).
  fs::path write_zip(std::string_view rel,
                     const std::vector<vantor::test::ZipEntry>& entries) const {
    return dir.write(relative(rel), vantor::test::make_zip(entries));
  }
  fs::path write(std::string_view rel, std::string_view bytes) const {
    return dir.write(relative(rel), bytes);
  }
  // The record that makes the instance a companion one for the content module.
  void mark_companion() const { dir.write("instances/7/norvale-instance.json", "{}"); }
  vantor::test::TempDir dir;

 private:
  static std::string relative(std::string_view rel) {
    return "instances/7/game/" + std::string(rel);
  }
};

// A norvale-mod.toml of a mod with that id and API.
inline std::string mod_toml(std::string_view id, std::string_view api = "0.3") {
  return "id = \"" + std::string(id) + "\"\nname = \"Mod " + std::string(id) +
         "\"\nversion = \"1.0\"\napi = \"" + std::string(api) + "\"\n";
}

inline std::vector<vantor::test::ZipEntry> mod_package_api(std::string_view id,
                                                           std::string_view api) {
  return {{"norvale-mod.toml", mod_toml(id, api)}, {"classes/x.bin", "x"}};
}
inline std::vector<vantor::test::ZipEntry> mod_package(std::string_view id) {
  return mod_package_api(id, "0.3");
}

}  // namespace vantor::game::norvale_content::test_support
