/*
 * Loads, searches, edits and stores the JSON document in a game directory that records which
 * registry project and version a content file came from. Its receipts sit in the document's
 * "entries" array. An edit loads the document, takes that array by pointer, drops or adds entries
 * in place and writes the whole document back; nothing reaches the disk before that last step.
 * Reading comes in a strict form that reports damage and a display form that turns every failure
 * into none.
 */
#include "game/norvale_content/receipts.h"

#include <algorithm>
#include <cerrno>

#include "game/norvale/metadata.h"
#include "game/norvale_content/files.h"
#include "platform/file_info.h"
#include "records/json.h"

namespace vantor::game::norvale_content {

namespace {

using records::JsonArray;
using records::JsonValue;

// Null when the entry is not an object, lacks the key or holds something other than text. The
// result points into `entry` and lasts only as long as that value stays unchanged.
const std::string* text_member(const JsonValue& entry, std::string_view key) {
  const records::JsonObject* object = entry.as_object();
  if (!object) return nullptr;
  const JsonValue* value = object->find(key);
  return value ? value->as_string() : nullptr;
}

// The file's bytes; none when it is absent.
Result<std::optional<std::string>> read_receipt_bytes(const fs::path& game_dir) {
  const fs::path file = game_dir / kRegistryReceiptsFileName;
  auto present = platform::file_status(file, true);
  if (!present) {
    // Only a file that does not exist counts as absent. A permission or other system error is
    // passed on, so it cannot pass for an empty set of receipts.
    if (present.error().os_code() == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::move(present.error()));
  }
  VANTOR_TRY(platform::FileStatus own, platform::file_status(file, false));
  if (own.kind == platform::FileKind::Symlink || own.kind == platform::FileKind::Directory ||
      own.size > kMaxRegistryReceiptsBytes)
    return fail(std::string(kInvalidRegistryReceipt));
  VANTOR_TRY(platform::CappedRead read,
             platform::read_file_capped(file, kMaxRegistryReceiptsBytes));
  if (read.too_large) return fail(std::string(kInvalidRegistryReceipt));
  return std::optional<std::string>(std::move(read.bytes));
}

}  // namespace

// None means just that there is no file yet. Broken JSON or a document without an "entries" array
// is an error, so a caller that got a document can rely on registry_receipt_entries finding the
// array.
Result<std::optional<JsonValue>> read_registry_receipts(const fs::path& game_dir) {
  VANTOR_TRY(std::optional<std::string> bytes, read_receipt_bytes(game_dir));
  if (!bytes) return std::optional<JsonValue>();
  VANTOR_TRY(JsonValue document, records::read_json_document<JsonValue>(*bytes));
  if (!registry_receipt_entries(document)) return fail(std::string(kInvalidRegistryReceiptEntries));
  return std::optional<JsonValue>(std::move(document));
}

std::optional<JsonValue> read_registry_receipts_for_display(const fs::path& game_dir) {
  auto bytes = read_receipt_bytes(game_dir);
  // Two layers to test: the read may have failed, or it may have succeeded with no file.
  if (!bytes || !*bytes) return std::nullopt;
  auto document = records::read_json_document<JsonValue>(**bytes);
  if (!document) return std::nullopt;
  // The "entries" array is not checked on this path, so registry_receipt_entries may still give
  // null for this document.
  return std::move(*document);
}

// Points into `document`, which keeps ownership: edits through it change the document, and it must
// not be used once the document is gone or its entries are replaced.
JsonArray* registry_receipt_entries(JsonValue& document) {
  records::JsonObject* object = document.as_object();
  JsonValue* entries = object ? object->find("entries") : nullptr;
  return entries ? entries->as_array() : nullptr;
}

const JsonArray* registry_receipt_entries(const JsonValue& document) {
  const records::JsonObject* object = document.as_object();
  const JsonValue* entries = object ? object->find("entries") : nullptr;
  return entries ? entries->as_array() : nullptr;
}

// Removes every match, not just the first. Both "source" and "project" must be matching text, so
// another source's entry with the same project id stays, as does a malformed one.
void drop_project_receipts(JsonArray& entries, std::string_view project_id) {
  std::erase_if(entries, [&](const JsonValue& entry) {
    const std::string* source = text_member(entry, "source");
    const std::string* project = text_member(entry, "project");
    return source && *source == "norvale" && project && *project == project_id;
  });
}

// The source plays no part here, and the text is compared as it stands, without tidying the path;
// "mods/a.nvnmod" does not match "a.nvnmod".
void drop_file_receipts(JsonArray& entries, std::string_view file) {
  std::erase_if(entries, [&](const JsonValue& entry) {
    const std::string* named = text_member(entry, "file");
    return named && *named == file;
  });
}

// An empty result covers an entry without a version as well as one whose version is empty or not
// text.
std::string read_receipt_version(const JsonValue& entry) {
  const std::string* version = text_member(entry, "version");
  return version ? *version : std::string();
}

// Works on the path text alone, so the item need not exist. With game directory /g,
// "/g/mods/a.nvnmod.disabled" becomes "mods/a.nvnmod", the same name the item has while enabled.
Result<std::string> receipt_file_of(const fs::path& game_dir, const fs::path& item) {
  const fs::path relative = item.lexically_relative(game_dir);
  // The relative path is empty when none can be formed, "." when the item is the game directory
  // itself, and starts with ".." when it lies elsewhere; all three are refused.
  bool inside = !relative.empty() && relative.is_relative();
  for (const auto& component : relative) inside = inside && component != ".." && component != ".";
  if (!inside)
    return fail(fmt::format("Content is outside the game directory: {}", display_path(item)));
  // A pack directory switched off lies in .vantor-disabled/<folder>; its receipt still names
  // it under its folder, as the listing looks it up.
  fs::path named = relative;
  auto first = relative.begin();
  // Exactly three parts are required: ".vantor-disabled/resourcepacks/Foo" becomes
  // "resourcepacks/Foo", while a shorter or deeper path keeps its first folder.
  if (first != relative.end() && *first == kDisabledPacksFolder &&
      std::distance(relative.begin(), relative.end()) == 3)
    named = relative.lexically_relative(*first);
  std::string text = named.parent_path().generic_string();
  std::replace(text.begin(), text.end(), '\\', '/');
  // An item directly in the game directory has no parent text and gets no leading slash.
  if (!text.empty()) text.push_back('/');
  std::string name = named.filename().native();
  std::replace(name.begin(), name.end(), '\\', '/');
  text.append(strip_disabled_suffix(name));
  return text;
}

// Hands over the complete document, not a change to it, so receipts that should survive must still
// be in its entries.
Status write_registry_receipts(const fs::path& game_dir, const JsonValue& document) {
  return norvale::write_metadata_atomically(game_dir / kRegistryReceiptsFileName, document);
}

}  // namespace vantor::game::norvale_content
