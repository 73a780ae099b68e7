#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "records/json.h"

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

// Readers of normalized.json and its parts: keys matched exactly, a repeated key refused,
// undefined keys ignored (the engine also writes `id` and `updated` in each target), every
// required key present, optional keys absent or null.
Result<EngineResult> deserialize_engine_result(std::string_view json);
Result<EngineFile> deserialize_engine_file(std::string_view json);
Result<Target> deserialize_engine_target(std::string_view json);

}  // namespace vantor::game::ftb

template <>
struct vantor::records::JsonRecord<vantor::game::ftb::Target> {
  using T = vantor::game::ftb::Target;
  static constexpr std::string_view name = "Target";
  static constexpr auto fields = std::tuple{
      required("name", &T::name), required("version", &T::version), required("type", &T::type)};
};

template <>
struct vantor::records::JsonRecord<vantor::game::ftb::EngineFile> {
  using T = vantor::game::ftb::EngineFile;
  static constexpr std::string_view name = "EngineFile";
  static constexpr auto fields = std::tuple{required("path", &T::path),
                                            optional("url", &T::url).omit_when_none(),
                                            required("size", &T::size),
                                            required("optional", &T::optional),
                                            optional("sha1", &T::sha1).omit_when_none(),
                                            optional("sha256", &T::sha256).omit_when_none(),
                                            optional("sha512", &T::sha512).omit_when_none()};
};

template <>
struct vantor::records::JsonRecord<vantor::game::ftb::EngineResult> {
  using T = vantor::game::ftb::EngineResult;
  static constexpr std::string_view name = "EngineResult";
  static constexpr auto fields =
      std::tuple{required("id", &T::id),
                 required("parent", &T::parent),
                 required("name", &T::name),
                 required("targets", &T::targets),
                 required("files", &T::files),
                 required("blocked", &T::blocked),
                 required("server_only_skipped", &T::server_only_skipped),
                 required("recommended_memory_mb", &T::recommended_memory_mb),
                 required("minimum_memory_mb", &T::minimum_memory_mb)};
};
