#pragma once

// The user's own changes to an instance's content: enabling and disabling items, removing
// them, and importing archives picked in a file dialog (file_picker.h). Selected paths are never
// trusted: each must name an item directly inside the kind's folder or its disabled-pack folder.
// Files are renamed by copy and a publish that never overwrites; an enable, disable or import of
// several items completes or is rolled back item by item.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"
#include "platform/files.h"

namespace vantor::game::content {

inline constexpr std::string_view kStagedCopyPrefix = kRoleTempPrefix;

struct SelectedContent {
  std::filesystem::path path;  // canonical folder joined with the item's name
  bool is_folder = false;
  bool enabled = true;
};

struct ContentMove {
  std::filesystem::path source;
  std::filesystem::path destination;
  bool is_folder = false;
};

Status change_content_items(const std::filesystem::path& data_dir, uint64_t instance_id,
                            ContentKind kind, const std::vector<std::filesystem::path>& paths,
                            bool enable);
Status remove_content_items(const std::filesystem::path& data_dir, uint64_t instance_id,
                            ContentKind kind, const std::vector<std::filesystem::path>& paths);
Status import_content_files(const std::filesystem::path& data_dir, uint64_t instance_id,
                            ContentKind kind, const std::vector<std::filesystem::path>& sources);

Result<SelectedContent> resolve_selected_content(const std::filesystem::path& data_dir,
                                                 uint64_t instance_id, ContentKind kind,
                                                 const std::filesystem::path& path);
// (stem, enabled) of an archive name of the kind.
std::optional<std::pair<std::string, bool>> parse_content_file_name(std::string_view name,
                                                                    ContentKind kind);
Result<uint64_t> measure_content_item(const std::filesystem::path& path);
Status ensure_destination_absent(const std::filesystem::path& path);
// A flushed copy of `source` in `directory` as ".tmp" and six random characters.
Result<platform::TempFile> copy_to_staging_file(const std::filesystem::path& source,
                                                const std::filesystem::path& directory);
Status publish_without_overwrite(platform::TempFile staged,
                                 const std::filesystem::path& destination);

// What a companion instance's content changes go to. Until the companion catalog provides
// them, each refuses with a sentence saying so.
struct CompanionContentChanges {
  std::function<Status(const std::filesystem::path&, uint64_t, ContentKind,
                       const std::vector<std::filesystem::path>&, bool)>
      change;
  std::function<Status(const std::filesystem::path&, uint64_t, ContentKind,
                       const std::vector<std::filesystem::path>&)>
      import;
  std::function<Status(const std::filesystem::path&, uint64_t, ContentKind,
                       const std::vector<std::filesystem::path>&)>
      remove;
};
void set_companion_content_changes(CompanionContentChanges changes);

}  // namespace vantor::game::content
