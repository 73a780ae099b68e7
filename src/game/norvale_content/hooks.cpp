#include "game/norvale_content/hooks.h"

#include "game/content/local_changes.h"
#include "game/norvale_content/import.h"

namespace vantor::game::norvale_content {

void install_norvale_content_hooks() {
  content::CompanionContentChanges changes;
  changes.import = [](const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
                      const std::vector<fs::path>& paths) -> Status {
    VANTOR_TRY_VOID(import_norvale_content_files(data_dir, instance_id, kind, paths));
    return {};
  };
  content::set_companion_content_changes(std::move(changes));
}

}  // namespace vantor::game::norvale_content
