#pragma once

// What content of one kind a companion instance has: package files and pack directories of the
// kind's folders, active and disabled, as the same records the ordinary content listing gives.
// Unchanged items are served from each folder's metadata cache; catalog items get the icon
// address of their project from the registry cache the companion launcher tool was last handed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content/listing.h"
#include "game/content_kind.h"
#include "records/json_value.h"

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

inline constexpr uint64_t kMaxDisplayReceiptsBytes = 4194304;
inline constexpr uint64_t kMaxRegistryCacheBytes = 16777216;
inline constexpr std::string_view kRegistryCacheDirectory = "mod-browser";
inline constexpr std::string_view kRegistryCacheFileName = "norvale-index.json";
inline constexpr std::string_view kNativeModExtension = ".nvnmod";

// The icon a catalog install has just fetched for its project, shown before the package's own.
struct IconHint {
  std::string project;
  std::string icon;  // artwork text
};

// Folder by folder in the kind's order, the folder's own items before its disabled packs, each
// directory in the order the file system gives; nothing is sorted.
Result<std::vector<content::ContentItem>> list_norvale_content(
    const fs::path& data_dir, uint64_t instance_id, ContentKind kind,
    const std::optional<IconHint>& icon_hint = std::nullopt);

// A small JSON document that may be missing or broken: every failure is none. Links and
// directories are never read, and nothing over `cap` bytes is parsed.
std::optional<records::JsonValue> read_optional_json_document(const fs::path& path, uint64_t cap);

// One digest over the names and bytes of the enabled native mods, so a native build made from
// other files is told apart; none without any.
Result<std::optional<std::string>> fingerprint_native_mods(const fs::path& data_dir,
                                                           uint64_t instance_id);

}  // namespace vantor::game::norvale_content
