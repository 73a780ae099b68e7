#pragma once

// Download sources for the content files of a Metadata export, and optional mirrors for the
// files of a Full export. Sources come from the pack receipt, the content index, the content
// identity cache, Modrinth discovery and Modrinth version look-ups, in that order; every URL
// must be a trusted download address for the instance's provider.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/instance_archive/content_store.h"
#include "game/instance_archive/export_selection.h"
#include "game/modrinth/records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::instance_archive {

inline constexpr size_t kUnresolvedPathsNamed = 12;

// Archive path -> its trusted URLs (never empty).
using DownloadSources = std::map<std::string, std::vector<std::string>>;
// Relative path -> SHA-512 of a content file.
using ContentHashes = std::map<std::string, std::string>;

// The two network look-ups, through one Modrinth client bound to the export's cancel flag.
class ExportModrinthLookups {
 public:
  virtual ~ExportModrinthLookups() = default;
  virtual Result<IdentityTable> discover_installed_content(const fs::path& data_dir,
                                                           const std::vector<ContentHash>& hashes,
                                                           bool retry_failed) = 0;
  virtual Result<modrinth::Version> fetch_version(std::string_view version_id) = 0;
};

// The kind by folder and extension of a file directly in mods, resourcepacks or shaderpacks
// (below .vantor-disabled too); none for anything else.
std::optional<ContentKind> content_kind_of_archive_path(std::string_view path);

Result<DownloadSources> resolve_export_download_sources(const fs::path& data_dir, uint64_t id,
                                                        launcher_state::InstanceProvider provider,
                                                        const std::vector<ExportFileEntry>& selection,
                                                        const ContentHashes& hashes, ExportModrinthLookups* modrinth,
                                                        InstanceContentStore& store, const CancelFlag& cancel);

// Never fails; a source that cannot be read gives no mirrors.
std::map<std::string, std::vector<std::string>> collect_export_download_hints(
    const fs::path& data_dir, uint64_t id, launcher_state::InstanceProvider provider,
    const std::vector<ArchiveFile>& files, InstanceContentStore& store);

}  // namespace vantor::game::instance_archive
