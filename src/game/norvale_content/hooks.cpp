/*
 * Passes this folder's import, change, removal and listing functions to the content module through
 * its two setters.
 */
#include "game/norvale_content/hooks.h"

#include "game/content/listing.h"
#include "game/content/local_changes.h"
#include "game/norvale_content/changes.h"
#include "game/norvale_content/import.h"
#include "game/norvale_content/listing.h"

namespace vantor::game::norvale_content {

void install_norvale_content_hooks() {
  content::CompanionContentChanges changes;
  // The import returns a count, but this slot takes only a status, so the lambda drops the number
  // and passes a failure on.
  changes.import = [](const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                      const std::vector<fs::path>& paths) -> Status {
    VANTOR_TRY_VOID(import_norvale_content_files(data_dir, instance_id, kind, paths));
    return {};
  };
  changes.change = change_norvale_content_items;
  changes.remove = remove_norvale_content_items;
  content::set_companion_content_changes(std::move(changes));
  // Listings through this hook leave the icon hint at its default.
  content::set_norvale_content_lister(
      [](const fs::path& data_dir, uint64_t instance_id, ContentKind kind) {
        return list_norvale_content(data_dir, instance_id, kind);
      });
}

}  // namespace vantor::game::norvale_content
