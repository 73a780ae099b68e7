#pragma once

// Finding, for a file on disk, the index entry or the identification record that belongs to
// it. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/content_install/index.h"
#include "game/modpack/pack_receipt.h"

namespace vantor::game::content_install {

struct LocalContentFile {
  std::string file_name;  // the active name
  std::string sha512;
  bool enabled = true;
  uint64_t size = 0;
};

struct InstallItemKey {
  ContentKind kind = ContentKind::Mod;
  std::string file_name;
  uint64_t value = 0;  // carried along into the match
};

using EntryMatch = std::pair<InstalledContent, uint64_t>;

// The receipt record listed under the file's relative path ("mods/x.jar", with ".disabled"
// for a disabled file) with the same size and digest, as an index entry.
std::optional<EntryMatch> match_local_file_to_record(
    ContentKind kind, const std::vector<modpack::ImportedPackIdentity>& records,
    const LocalContentFile& file);
// The same rule in the argument order the pack adoption calls it with.
inline std::optional<EntryMatch> match_pack_receipt_entries(
    const std::vector<modpack::ImportedPackIdentity>& records, ContentKind kind,
    const LocalContentFile& file) {
  return match_local_file_to_record(kind, records, file);
}

// The first entry of the item's kind with its file name, followed by the item's value.
std::optional<EntryMatch> find_entry_for_install_item(const std::vector<InstalledContent>& entries,
                                                      const InstallItemKey& item);

bool same_kind_filter(ContentKind kind, const InstallItemKey& item);

}  // namespace vantor::game::content_install
