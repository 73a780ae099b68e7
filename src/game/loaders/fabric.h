#pragma once

// game/loaders/: the mod loaders: Fabric here, Forge and NeoForge in forge/.

// The Fabric metadata service: the loader builds offered for a release, and the launch profile
// of one build. Each keeps its last good answer under <data>/loaders/fabric and falls back to
// it, and only to an exact match of it, when the service cannot be reached.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/loaders/loader_services.h"
#include "game/minecraft/loader_records.h"
#include "game/transfers.h"
#include "records/json_value.h"

namespace vantor::game::loaders {

inline constexpr std::string_view kFabricKnotClient =
    "net.fabricmc.loader.impl.launch.knot.KnotClient";
inline constexpr std::string_view kFabricLegacyKnotClient =
    "net.fabricmc.loader.launch.knot.KnotClient";
// From this first version number on the game ships unobfuscated and needs no intermediary.
inline constexpr uint64_t kFirstUnobfuscatedMajor = 26;

// Stable builds first, in the service's order; exactly one build of a non-empty catalogue is
// recommended. "Operation cancelled" when the client's flag is set at a check point.
Result<std::vector<minecraft::LoaderBuild>> load_fabric_catalogue(
    const download::DownloadClient& client, const std::filesystem::path& data_dir,
    std::string_view minecraft, const LoaderServices& services = {});

// The checked profile document (a JSON object). Reports "Loading Fabric ..." (0 of 1) and
// "Fabric profile ready" (1 of 1) to the sink.
Result<records::JsonValue> load_fabric_profile(const download::DownloadClient& client,
                                               const std::filesystem::path& data_dir,
                                               std::string_view minecraft,
                                               std::string_view loader_version,
                                               const ProgressSink& sink,
                                               const LoaderServices& services = {});

// One build per version text, its stable flags combined; stable builds before the others.
Result<std::vector<minecraft::LoaderBuild>> parse_fabric_catalogue(
    const records::JsonValue& document);

Status validate_fabric_profile(std::string_view minecraft, std::string_view loader_version,
                               const records::JsonValue& profile);

// The same rule as a path component, refused as "Invalid Fabric path component: ...".
Status check_fabric_path_component(std::string_view text);

// <data>/loaders/fabric/<minecraft>/catalogue.json and .../<minecraft>/<loader>/profile.json;
// the versions are checked as path components first.
Result<std::filesystem::path> fabric_catalogue_cache_path(const std::filesystem::path& data_dir,
                                                          std::string_view minecraft);
Result<std::filesystem::path> fabric_profile_cache_path(const std::filesystem::path& data_dir,
                                                        std::string_view minecraft,
                                                        std::string_view loader_version);

// The cached document, when the file records exactly this Minecraft version and loader version
// (none for a catalogue).
Result<records::JsonValue> check_fabric_cache_key(const std::filesystem::path& cache_path,
                                                  std::string_view minecraft,
                                                  std::optional<std::string_view> loader_version);

// Replaces the cache file by a complete compact record, through a temporary file beside it.
Status write_fabric_cache(const download::DownloadClient& client,
                          const std::filesystem::path& cache_path,
                          const minecraft::CachedMetadata& metadata);

}  // namespace vantor::game::loaders
