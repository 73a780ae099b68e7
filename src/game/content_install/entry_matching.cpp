/*
 * Pairs a content file with the record or entry that describes it, taking the first hit of a scan
 * in list order and nullopt when there is none. The number in the pair is the file's size in one
 * search and the caller's own value in the other.
 */
#include "game/content_install/entry_matching.h"

#include "core/ascii.h"
#include "game/content_install/install_plan.h"

namespace vantor::game::content_install {

std::optional<EntryMatch> match_local_file_to_record(
    ContentKind kind, const std::vector<modpack::ImportedPackIdentity>& records,
    const LocalContentFile& file) {
  // Record paths name the file as it lies on disk, so the suffix is put back: a disabled x.jar of
  // the mod kind is sought as mods/x.jar.disabled.
  const std::string relative = fmt::format("{}/{}{}", content_kind_folder(kind), file.file_name,
                                           file.enabled ? "" : ".disabled");
  for (const auto& record : records) {
    // Digests are hex text, so their letter case does not count.
    if (record.path != relative || record.size != file.size ||
        !ascii_iequals(record.sha512, file.sha512))
      continue;
    InstalledContent entry;
    entry.filename = file.file_name;
    entry.project_id = record.project_id;
    entry.version_id = record.version_id;
    entry.sha512 = file.sha512;
    entry.download_url = record.downloads.empty() ? std::string() : record.downloads.front();
    entry.enabled = file.enabled;
    entry.kind = kind;
    return EntryMatch{std::move(entry), file.size};
  }
  return std::nullopt;
}

std::optional<EntryMatch> find_entry_for_install_item(const std::vector<InstalledContent>& entries,
                                                      const InstallItemKey& item) {
  for (const auto& entry : entries)
    if (entry.kind == item.kind && entry.filename == item.file_name)
      return EntryMatch{entry, item.value};
  return std::nullopt;
}

bool same_kind_filter(ContentKind kind, const InstallItemKey& item) { return item.kind == kind; }

}  // namespace vantor::game::content_install
