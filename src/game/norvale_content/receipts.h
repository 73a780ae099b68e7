#pragma once

// mod-browser.json in a companion instance's game directory: which content files came from
// the companion catalog. Writers change only its `entries` and keep every other member in its
// place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "records/json_value.h"

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

inline constexpr std::string_view kRegistryReceiptsFileName = "mod-browser.json";
inline constexpr uint64_t kMaxRegistryReceiptsBytes = 4194304;  // 4 MiB
inline constexpr std::string_view kInvalidRegistryReceipt = "Invalid Norvale registry receipt";
inline constexpr std::string_view kInvalidRegistryReceiptEntries =
    "Invalid Norvale registry receipt entries";

// The whole document for a change, or none when the file is absent. Refuses a link, a
// directory or a file over 4 MiB, and a document that is no object with an `entries` array.
Result<std::optional<records::JsonValue>> read_registry_receipts(const fs::path& game_dir);

// The document for display: any failure counts as no receipts.
std::optional<records::JsonValue> read_registry_receipts_for_display(const fs::path& game_dir);

// The `entries` array of a document read above.
records::JsonArray* registry_receipt_entries(records::JsonValue& document);
const records::JsonArray* registry_receipt_entries(const records::JsonValue& document);

// Removes the catalog entries (`source` "norvale") of the project; everything else keeps its
// order, elements that are no objects included.
void drop_project_receipts(records::JsonArray& entries, std::string_view project_id);
// Removes every object entry whose `file` is exactly that text, whatever its source.
void drop_file_receipts(records::JsonArray& entries, std::string_view file);
// The entry's `version` when it is a text, else empty.
std::string read_receipt_version(const records::JsonValue& entry);

// The `file` a receipt names an item by: relative to the game directory, `/`-separated,
// without a trailing ".disabled"; a pack directory in .vantor-disabled/<folder> is named under
// <folder>. An item outside the game directory is an error.
Result<std::string> receipt_file_of(const fs::path& game_dir, const fs::path& item);

// Pretty JSON through the companion's atomic metadata writer.
Status write_registry_receipts(const fs::path& game_dir, const records::JsonValue& document);

}  // namespace vantor::game::norvale_content
