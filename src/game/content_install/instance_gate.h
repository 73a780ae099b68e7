#pragma once

// The first checks of every Modrinth content operation on an instance: never an FTB
// instance, and in a companion instance only resource packs for its one Minecraft version.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "game/content_kind.h"

namespace vantor::game::content_install {

inline constexpr std::string_view kCompanionMinecraftVersion = "26.3";

// Whether the instance is a companion instance; refuses an FTB instance.
Result<bool> check_instance_provider(const std::filesystem::path& data_dir, uint64_t instance_id);
// A companion instance takes resource packs only.
Status check_companion_kind(bool companion, ContentKind kind);
// A companion instance's profile must name its Minecraft version.
Status check_companion_version(bool companion, std::string_view minecraft_version);

// The planners' gate: provider, then kind and version for a companion instance.
Result<bool> instance_gate(const std::filesystem::path& data_dir, uint64_t instance_id,
                           ContentKind kind, std::string_view minecraft_version);

}  // namespace vantor::game::content_install
