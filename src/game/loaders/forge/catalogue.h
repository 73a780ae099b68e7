#pragma once

// game/loaders/forge/: Forge and NeoForge builds, and running their installers.

// The installable Forge and NeoForge builds of one Minecraft version, from the loaders' own
// metadata, with a per-version cache under <data>/loader-catalogues that answers when the
// metadata cannot be fetched; and the rules about build strings that the installer shares.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/loaders/loader_services.h"
#include "game/minecraft/loader_records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::loaders::forge {

// Stable builds first, Forge's recommended build first among them, newest first otherwise.
// The loader must be Forge or NeoForge. Only a failed fetch falls back to the cache; metadata
// that arrives but does not read is an error.
Result<std::vector<minecraft::LoaderBuild>> load_forge_catalogue(
    const download::DownloadClient& client, const std::filesystem::path& data_dir,
    launcher_state::Loader loader, std::string_view minecraft, const LoaderServices& services = {});

// A path component that starts with a digit and whose part before the first '-' is
// dot-separated digit runs: 47.2.0, 21.1.77-beta, 26.1.0.5-beta.
Status validate_loader_build(std::string_view build);

// The Minecraft version a NeoForge build is for: 20.4.x -> 1.20.4, 21.0.x -> 1.21,
// 26.1.0.x -> 26.1; none for any other numbering.
std::optional<std::string> neoforge_minecraft_version(std::string_view build);

// By the runs of digits as numbers, then bytewise: 47.10.0 is after 47.9.3.
std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b);

// The text of every <version> element of a Maven metadata document, trimmed, in document
// order.
std::vector<std::string> maven_metadata_versions(std::string_view xml);

}  // namespace vantor::game::loaders::forge
