#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"

namespace vantor::game::ftb {

// One component a pack version needs; `type` is free text ("game", "modloader", "runtime").
struct Target {
  std::string name;
  std::string version;
  std::string type;
  friend bool operator==(const Target&, const Target&) = default;
};

// One kept file of the manifest, its path already normalised by the engine.
struct EngineFile {
  std::string path;
  std::optional<std::string> url;
  uint64_t size = 0;
  bool optional = false;
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::optional<std::string> sha512;
  friend bool operator==(const EngineFile&, const EngineFile&) = default;
};

// normalized.json: what the FTB manifest engine made of a version manifest.
struct EngineResult {
  uint64_t id = 0;
  uint64_t parent = 0;
  std::string name;
  std::vector<Target> targets;
  std::vector<EngineFile> files;
  std::vector<std::string> blocked;
  uint64_t server_only_skipped = 0;
  uint32_t recommended_memory_mb = 0;
  uint32_t minimum_memory_mb = 0;
  friend bool operator==(const EngineResult&, const EngineResult&) = default;
};

// Reads normalized.json: keys matched exactly, a repeated key refused, undefined keys
// ignored, every required key present.
Result<EngineResult> deserialize_engine_result(std::string_view json);

}  // namespace vantor::game::ftb
