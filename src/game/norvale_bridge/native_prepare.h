#pragma once

// The native client a companion launch plays: reused when the recorded build still fits every
// input, otherwise compiled by the companion's launcher tool from the Lumwing mix-in and the
// instance's enabled native mods. A compile takes minutes, so the tool runs only when nothing
// recorded can serve, and at most twice per road.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "game/norvale/build_records.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_bridge/native_build.h"
#include "game/transfers.h"

namespace vantor::game::norvale_bridge {

inline constexpr std::string_view kPreparationCancelled = "Norvale preparation cancelled";
inline constexpr std::string_view kPreparingNativeBuild =
    "Preparing Norvale with Lumwing skins and capes. The first build can take several "
    "minutes\u2026";
inline constexpr std::string_view kRetryingPinned =
    "Retrying native mods on the Norvale revision they were made for\u2026";
inline constexpr std::string_view kRetryingUnpinned =
    "Checking for a playable build on the selected Norvale revision\u2026";
inline constexpr std::string_view kRebuildingOn = "Rebuilding on Norvale ";
inline constexpr std::string_view kDuplicateNativeModId = "Two native mods use the same id: ";
inline constexpr std::string_view kMissingNativeModId = "Missing native Norvale mod ID";
inline constexpr std::string_view kNoNativeBuildReported =
    "Norvale helper did not report a native build";
inline constexpr std::string_view kNameRevisionDiffers =
    "The compiled Norvale revision differs from the build name";
inline constexpr std::string_view kChangedBeforeRebuild =
    "Norvale native build changed before the rebuild";
inline constexpr std::string_view kNativeModManifestName = "norvale-native.json";
inline constexpr std::string_view kBuildInputDirName = "norvale/lumwing";
inline constexpr std::string_view kInstalledMarkerName = ".installed";

// The fingerprint that tells whether a recorded build was made from these inputs.
std::string native_build_fingerprint(std::string_view mixin_fingerprint,
                                     const norvale::Build& build,
                                     const std::optional<std::string>& native_mods);

// The package's entries into `destination` (made when missing), with the package limits on
// what is actually written: an unchecked archive could otherwise fill the disk at every launch.
// Names leaving the destination and link entries are refused; files are created new.
Status unpack_native_mod(const std::filesystem::path& package,
                         const std::filesystem::path& destination);

// A prepared native build directory for the instance. The caller holds the companion lock.
Result<std::filesystem::path> prepare_norvale_native_build(
    const std::filesystem::path& data_dir, uint64_t instance_id, const norvale::Build& build,
    const SharedCancelFlag& cancel, const ProgressSink& sink, const NorvaleToolContext& tool);

// The same under the companion lock, with the tool context built from the arguments.
Result<std::filesystem::path> prepare_norvale_for_launch(
    const std::filesystem::path& data_dir, uint64_t instance_id, const norvale::Build& build,
    const SharedCancelFlag& cancel, const ProgressSink& sink, const LauncherToolSetup& setup = {});

}  // namespace vantor::game::norvale_bridge
