#pragma once

// A validated pack: what the review shows and the import installs. Every preparer makes one;
// once handed on, nothing in it changes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/instance_archive/records.h"
#include "game/modpack/pack_cleanup.h"
#include "game/modpack/records.h"
#include "game/norvale/build.h"
#include "launcher_state/store/workspace_records.h"
#include "platform/files.h"

namespace vantor::game::modpack {

using launcher_state::Loader;

// One file of the merged override layers.
struct OverrideEntry {
  std::string path;  // relative to the game directory, layer prefix removed
  uint64_t entry = 0;
  uint64_t size = 0;
  // Of the bytes the entry holds, lower case; what the update review compares installed
  // copies with.
  std::string sha512;
  friend bool operator==(const OverrideEntry&, const OverrideEntry&) = default;
};

// One listed file of a prepared pack.
struct PackEntry {
  std::string path;
  uint64_t size = 0;
  bool optional = false;
  friend bool operator==(const PackEntry&, const PackEntry&) = default;
};

struct PackGameVersions {
  std::string minecraft;
  Loader loader = Loader::Vanilla;
  std::string loader_version;
  friend bool operator==(const PackGameVersions&, const PackGameVersions&) = default;
};

// Present only for packs made from an instance archive.
struct ArchiveProfile {
  launcher_state::InstanceProvider provider = launcher_state::InstanceProvider::Local;
  std::optional<norvale::Build> companion_build;
  // The whole profile as the archive gave it (without a Java path).
  instance_archive::Profile profile;
};

// An embedded file of an instance archive that also lists where it can be downloaded.
struct ReceiptHint {
  std::string path;
  std::string sha512;
  uint64_t size = 0;
  std::vector<std::string> downloads;
};

// The immutable shared part of a prepared pack. Its temporary directory goes to the clean-up
// worker when the last holder lets go.
struct PackSnapshot {
  std::optional<PackCleanupSender> cleanup;
  std::filesystem::path archive_path;
  std::string archive_sha512;
  Index index;
  std::vector<OverrideEntry> overrides;
  std::optional<RemoteOrigin> origin;
  std::optional<ArchiveProfile> archive_profile;
  std::filesystem::path temp_dir;
  // Held for as long as the snapshot lives: the directory is in use, not a crash's leftover.
  platform::UniqueFd temp_dir_lock;
  bool keep_temp_dir = false;
  std::map<std::string, ReceiptHint> receipt_hints;
  bool ftb_pack = false;

  PackSnapshot() = default;
  PackSnapshot(const PackSnapshot&) = delete;
  PackSnapshot& operator=(const PackSnapshot&) = delete;
  ~PackSnapshot();
};

// An installed pack file as the review of an update to another release sees it.
struct InstalledPackFile {
  std::string sha512;  // as the receipt records it, lower case
  bool present = true;
  // The copy on disk differs from the receipt: the update leaves it as it is.
  bool changed_locally = false;
  friend bool operator==(const InstalledPackFile&, const InstalledPackFile&) = default;
};

class PreparedPack {
 public:
  std::string name;
  std::string version_id;
  std::string summary;
  std::string minecraft;
  std::string loader_version;
  std::vector<PackEntry> files;
  std::vector<PackEntry> overrides;
  std::vector<std::string> warnings;
  std::string changelog;
  std::shared_ptr<const PackSnapshot> snapshot;
  std::map<std::string, std::string> ftb_projects;
  Loader loader = Loader::Vanilla;
  // For the review of an update: the installed release's files by pack path without
  // `.disabled`; empty otherwise.
  std::map<std::string, InstalledPackFile> installed;
};

}  // namespace vantor::game::modpack
