#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// The workspace document's own spellings, so a name written elsewhere can never drift from them.
std::string instance_provider_name(InstanceProvider provider) {
  return std::string(records::enum_spelling(provider));
}

std::string_view loader_name(Loader loader) { return records::enum_spelling(loader); }

Result<StoredWorkspace> deserialize_stored_workspace(std::string_view document) {
  return records::read_json_document<StoredWorkspace>(document);
}

std::string serialize_stored_workspace(const StoredWorkspace& stored) {
  return records::write_json_pretty(stored);
}

}  // namespace vantor::launcher_state
