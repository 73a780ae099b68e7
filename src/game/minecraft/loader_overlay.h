#pragma once

// Lays a mod loader's profile over an installed release: every loader library and generated
// file is resolved into the shared library directory with a verified SHA-1, the profile is
// merged over the release's version document, every selected library is verified, the natives
// directory is prepared, and the receipt loader-overlay.json binds the result to the loader
// build, the release, the platform and the exact resolved profile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/download/network_settings.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/vanilla_install.h"
#include "game/minecraft/version_records.h"
#include "game/transfers.h"
#include "records/json_value.h"

namespace vantor::game::minecraft {

inline constexpr std::string_view kOverlayReceiptName = "loader-overlay.json";
inline constexpr uint32_t kOverlayReceiptSchema = 2;
inline constexpr std::string_view kLoaderNativesStagingPrefix = ".loader-natives-";

// The profile is any JSON value as the loader step produced it. On success the receipt is in
// place and names exactly what the returned installation uses; on failure no receipt is
// written (an earlier one stays).
Result<GameInstallation> install_loader_overlay(const download::DownloadClient& client,
                                                const std::filesystem::path& data_dir,
                                                uint64_t instance_id, const GameInstallation& base,
                                                const records::JsonValue& profile,
                                                std::string_view build_name,
                                                const ProgressSink& sink);

Status validate_overlay_profile(const OverlayProfile& profile, const GameInstallation& base);

// The release's version document with the profile laid over it. A loader library that applies
// here replaces every earlier library of the same group, artifact and classifier, whatever
// their versions, and stands at the end of the list.
Result<Version> merge_overlay_profile(const GameInstallation& base, const OverlayProfile& profile);

// SHA-1 of the profile's compact form, 40 lower-case hexadecimal digits.
Result<std::string> profile_sha1(const OverlayProfile& profile);

Result<GameInstallation> build_loader_installation(const std::filesystem::path& data_dir,
                                                   uint64_t instance_id,
                                                   const GameInstallation& base,
                                                   const OverlayProfile& profile,
                                                   const std::filesystem::path& natives_dir);

// Copies a directory tree, appending every copied file's '/'-separated name (below `prefix`)
// to `names`. A link anywhere in the source is refused.
Status copy_native_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::string_view prefix, std::vector<std::string>& names);

Status write_overlay_receipt(const std::filesystem::path& path, const OverlayReceipt& receipt);

// ---- Shared with the offline check, so that a fresh installation passes every test the check
// applies.

// Whether the profile's own libraries bring native archives for this platform.
Result<bool> loader_has_own_natives(const GameInstallation& base, const OverlayProfile& profile);

// <instance>/natives/<profile SHA-1> with own natives, else the release's natives directory.
Result<std::filesystem::path> overlay_natives_dir(const std::filesystem::path& data_dir,
                                                  uint64_t instance_id,
                                                  const GameInstallation& base,
                                                  std::string_view profile_sha1, bool own_natives);

// Every library file the merged version selects here: a regular file of its size inside the
// library directory, with its SHA-1, and a URL (when it has one) that the loader policy
// accepts. With a sink, one counted event per file.
Status verify_overlay_libraries(const std::filesystem::path& data_dir, const Version& merged,
                                const ProgressSink& sink = {});

// The natives directory is a real directory and every listed name a real file in it.
Status verify_overlay_natives(const std::filesystem::path& natives_dir,
                              const std::vector<std::string>& native_files);

}  // namespace vantor::game::minecraft
