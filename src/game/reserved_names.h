#pragma once

// The names the launcher gives its own files and folders inside an instance's game tree:
// temporaries, staging folders, locks and records. Their owners take them from here, and the
// pack path rules refuse them, so nothing a pack installs is swept as a stale temporary, hidden
// from the content page or taken for a lock or a record of ours.

#include <string_view>

namespace vantor::game {

// Every launcher-owned name beside content begins with this; the content page never shows one.
inline constexpr std::string_view kLauncherNamePrefix = ".vantor-";
inline constexpr std::string_view kContentPublishPrefix = ".vantor-content-";
inline constexpr std::string_view kContentStagingPrefix = ".vantor-content-staging-";
inline constexpr std::string_view kContentIndexTempPrefix = ".vantor-content-index-";
inline constexpr std::string_view kDownloadTempPrefix = ".vantor-download-";
inline constexpr std::string_view kPackUpdateDirPrefix = ".vantor-pack-update-";
inline constexpr std::string_view kPackStagePrefix = ".vantor-pack-stage-";
inline constexpr std::string_view kPackImportLockName = ".vantor-pack-import.lock";
inline constexpr std::string_view kCopyStagingPrefix = ".vantor-copy-";
inline constexpr std::string_view kIdentityCacheTempPrefix = ".vantor-identities-";
inline constexpr std::string_view kShaderTempPrefix = ".vantor-shader-";
inline constexpr std::string_view kContentImportPrefix = ".vantor-import-";
inline constexpr std::string_view kDisabledPacksFolder = ".vantor-disabled";
// The prefix of the plain role temporaries (".tmp" and six random characters, sometimes with
// an extension) that writers leave beside the file they replace.
inline constexpr std::string_view kRoleTempPrefix = ".tmp";
inline constexpr std::string_view kContentLockFileName = ".content.lock";
inline constexpr std::string_view kContentIndexFileName = "content-index.json";
inline constexpr std::string_view kPackReceiptFileName = "pack-receipt.json";
inline constexpr std::string_view kInstanceProviderFileName = "instance-provider.json";

// True for one path component (compared ignoring ASCII case) that names a launcher-owned
// file or folder of one of the forms above.
bool is_reserved_launcher_name(std::string_view component);
// True when one "/"-separated component of the path is such a name.
bool has_reserved_launcher_component(std::string_view path);

}  // namespace vantor::game
