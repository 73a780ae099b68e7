#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// What an operation that made an instance's folder reports, for the workspace to record it.
struct InstanceAdded {
  Instance record;
  InstanceProvider provider = InstanceProvider::Local;
  std::string group;
  std::optional<InstanceSettings> settings;
  // Empty for none.
  std::optional<std::string> notes;
  // Set by an import: the reviewed pack has been used up.
  bool consumes_prepared_pack = false;
  // The record kept beside the folder until a save has written the instance; empty for none.
  std::filesystem::path pending_record;
};

}  // namespace vantor::launcher_state
