#include "game/norvale_content/receipts.h"

namespace vantor::game::norvale_content {

Result<std::optional<records::JsonValue>> read_registry_receipts(const fs::path&) {
  return fail("not built yet");
}

std::optional<records::JsonValue> read_registry_receipts_for_display(const fs::path&) {
  return std::nullopt;
}

records::JsonArray* registry_receipt_entries(records::JsonValue&) { return nullptr; }
const records::JsonArray* registry_receipt_entries(const records::JsonValue&) { return nullptr; }

void drop_project_receipts(records::JsonArray&, std::string_view) {}
void drop_file_receipts(records::JsonArray&, std::string_view) {}
std::string read_receipt_version(const records::JsonValue&) { return {}; }

Result<std::string> receipt_file_of(const fs::path&, const fs::path&) {
  return fail("not built yet");
}

Status write_registry_receipts(const fs::path&, const records::JsonValue&) {
  return fail("not built yet");
}

}  // namespace vantor::game::norvale_content
