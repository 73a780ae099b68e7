#pragma once

// The catalog records the modpack pages show. The launcher state carries them whole between
// the instance-operation worker and the pages; it reads only a pack's id.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/modpack/records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::modpack {
// A validated pack ready for review, import or update; immutable once shared.
class PreparedPack;
}  // namespace vantor::game::modpack

namespace vantor::launcher_state {

// The JSON-mapped records of the modpack module, under the names the pages know them by.
using PackHit = game::modpack::PackHit;
using PackVersion = game::modpack::PackVersion;

struct PackGalleryImage {
  std::string url;
  std::string title;
  friend bool operator==(const PackGalleryImage&, const PackGalleryImage&) = default;
};

struct PackDetails {
  std::string project_id;
  std::string title;
  std::string description;
  std::string body;
  std::vector<PackGalleryImage> gallery;
  std::string page_url;
  std::optional<std::string> icon_url;
  std::vector<PackVersion> versions;
  friend bool operator==(const PackDetails&, const PackDetails&) = default;
};

// The online release an installed pack came from: what a release check compares against.
struct PackUpdateLink {
  std::string project_id;
  std::string version_id;
  std::string installed_version;
  std::shared_ptr<const std::set<std::string>> installed_paths;
  InstanceId instance = 0;
  InstanceProvider provider = InstanceProvider::Modrinth;
  // The game version and loader the receipt names, which the instance record follows.
  std::optional<InstanceRecordFix> record = std::nullopt;
  friend bool operator==(const PackUpdateLink&, const PackUpdateLink&) = default;
};

using SharedPreparedPack = std::shared_ptr<const game::modpack::PreparedPack>;

// What the modpack pages show; everything starts empty.
struct PackPageData {
  std::string search_text;
  std::vector<PackHit> hits;
  uint32_t page_offset = 0;
  uint32_t total_hits = 0;
  std::string selected_pack_id;
  std::optional<PackDetails> details;
  std::vector<PackVersion> releases;
  std::optional<PackUpdateLink> release_check;
  SharedPreparedPack prepared_pack;
  // The loaded pack and its releases come from the FTB catalog.
  bool ftb = false;
  // The search hits come from the FTB catalog: a pack loaded or checked from the other catalog
  // since the search leaves them where they were.
  bool hits_ftb = false;
};

}  // namespace vantor::launcher_state
