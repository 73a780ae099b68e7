#pragma once

// Installs one catalog shader release into a companion instance: downloaded into a temporary
// directory beside the shader folder, checked by size and digest, by the project's signature
// and by its own manifest, then published by hard link (never over a file it does not own) and
// recorded in the instance's registry receipts. An update replaces the release installed
// before for the same project and keeps its enabled or disabled state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/download/http_client.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/records.h"
#include "game/reserved_names.h"
#include "game/transfers.h"
#include "platform/files.h"
#include "records/json_value.h"

namespace vantor::game::norvale_catalog {

namespace fs = std::filesystem;

using game::kShaderTempPrefix;
inline constexpr std::string_view kPreviousShaderName = "previous";
// Beside the previous file in a directory a failed rollback kept: the next install leaves that
// directory to the user instead of putting the previous file back itself.
inline constexpr std::string_view kShaderRollbackFailedMark = "rollback-failed";
inline constexpr std::string_view kShaderFolderPrefix = "shaderpacks/";
inline constexpr std::string_view kShaderChecksumPrefix = "SHA-256:";
inline constexpr std::string_view kShaderDisabledSuffix = ".disabled";
inline constexpr uint64_t kMaxShaderFileBytes = 64ull * 1024 * 1024;
// One byte past the largest file, so a larger one never matches any digest.
inline constexpr uint64_t kShaderDigestReadCap = kMaxShaderFileBytes + 1;
inline constexpr size_t kShaderDigestReadChunk = 8192;

inline constexpr std::string_view kShaderProjectGone =
    "Shader project disappeared from the registry";
inline constexpr std::string_view kShaderReleaseGone =
    "Shader release disappeared from the registry";
inline constexpr std::string_view kInvalidShaderArtifact = "Invalid registry shader artifact";
inline constexpr std::string_view kInvalidShaderDestination = "Invalid shader destination";
inline constexpr std::string_view kInvalidInstalledFileName = "Invalid installed shader filename";
inline constexpr std::string_view kInvalidInstalledChecksum = "Invalid installed shader checksum";
inline constexpr std::string_view kShaderLocalChanges = "The installed shader has local changes";
inline constexpr std::string_view kShaderNameOwned =
    "Another registry project owns this shader filename";
inline constexpr std::string_view kShaderDestinationTaken =
    "A shader file already exists at this destination";
inline constexpr std::string_view kShaderDestinationChanged =
    "The shader destination changed during installation";

// An installed shader file, and whether it is the disabled variant `<name>.disabled`.
struct ShaderFile {
  fs::path path;
  bool disabled = false;
  friend bool operator==(const ShaderFile&, const ShaderFile&) = default;
};

// The SHA-256 of at most the first 64 MiB and one byte, as 64 lower-case hex digits.
Result<std::string> file_sha256_hex(const fs::path& path);

// The file installed under `name` in the game directory's shader folder, active or disabled;
// none when neither exists. Both existing, a directory, a link or an oversized file is refused.
Result<std::optional<ShaderFile>> shader_destination(const fs::path& game_dir,
                                                     std::string_view name);

// The first project value whose `id` is a string equal to `id`.
const records::JsonValue* find_catalog_project_value(const records::JsonArray& projects,
                                                     std::string_view id);

// Publishes the downloaded file and records its receipt under the content lock the caller
// holds. `temp` is the installation's temporary directory; it is removed on every road except
// a failed rollback, which keeps it, marked, because it then holds the previous file. The
// previous file is moved aside into it as `previous`, or `previous.disabled` when it was.
Status record_shader_receipt(const fs::path& data_dir, uint64_t instance_id,
                             const CatalogProject& project, std::string_view version,
                             const File& file, platform::TempDir temp, const fs::path& downloaded);

// `test` is for tests and vantor-probe only.
Status install_registry_shader(const fs::path& data_dir, uint64_t instance_id,
                               const CatalogProject& project, std::string_view version,
                               std::string_view raw_catalog, SharedCancelFlag cancel,
                               const ProgressSink& sink,
                               const download::HttpTestOptions& test = {});

// Fetches the project's icon and lists the instance's content of its kind again so the
// caches hold the new file; nothing is reported.
void refresh_norvale_listing_after_install(const fs::path& data_dir, uint64_t instance_id,
                                           const CatalogProject& project,
                                           const download::HttpTestOptions& test = {});

}  // namespace vantor::game::norvale_catalog
