/*
 * Turns the provider and loader enums into their fixed names and passes whole workspace documents
 * to the JSON reader and writer in records.
 */
#include "launcher_state/workspace_records.h"

namespace vantor::launcher_state {

std::string instance_provider_name(InstanceProvider provider) {
  switch (provider) {
    case InstanceProvider::Local:
      return "local";
    case InstanceProvider::Modrinth:
      return "modrinth";
    case InstanceProvider::Ftb:
      return "ftb";
  }
  // Reached only when the value matches no enumerator, which a cast from a raw uint8_t can
  // produce; it is then named like Local.
  return "local";
}

std::string_view loader_name(Loader loader) {
  switch (loader) {
    case Loader::Vanilla:
      return "Vanilla";
    case Loader::Fabric:
      return "Fabric";
    case Loader::Forge:
      return "Forge";
    case Loader::NeoForge:
      return "NeoForge";
  }
  return "Vanilla";
}

Result<StoredWorkspace> deserialize_stored_workspace(std::string_view document) {
  return records::read_json_document<StoredWorkspace>(document);
}

std::string serialize_stored_workspace(const StoredWorkspace& stored) {
  return records::write_json_pretty(stored);
}

}  // namespace vantor::launcher_state
