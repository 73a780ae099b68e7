#pragma once

// The staging worker of a content install: on the download pool, each planned file is copied
// from a local file that already is the published one, or downloaded, into its own file in the
// install's staging directory, then verified by size and digest before the commit may use it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_install/install_plan.h"
#include "game/download/http_client.h"
#include "game/download/network_settings.h"
#include "game/reserved_names.h"
#include "game/transfers.h"

namespace vantor::game::content_install {

inline constexpr std::string_view kStagingDirPrefix = kContentStagingPrefix;
inline constexpr std::string_view kArtifactPrefix = "artifact-";

// One planned file on its way into the instance.
struct StagedContent {
  ContentPlanItem item;
  std::filesystem::path staged_path;  // artifact-<position> in the staging directory
  std::string staged_sha512;          // filled by the worker
  std::filesystem::path destination;  // the active name, or it followed by ".disabled"
  std::optional<std::filesystem::path> located_file;  // the replaced managed file, when found
  std::optional<std::string> recorded_sha512;         // the replaced entry's digest
  bool already_in_place = false;                      // set by the worker
  bool enabled = true;
  bool replaces_entry = false;
};
using StagingItem = StagedContent;

// Whether a local file already is the published file (size, then SHA-512 or else SHA-1).
// A directory or link there is an error.
Result<bool> local_file_matches(const std::filesystem::path& path,
                                const modrinth::VersionFile& file);

// Downloads the published file to the staging path, checked against its published digest and
// size; the row's progress shows the published name.
Status download_content_file(const download::DownloadClient& client,
                             const modrinth::VersionFile& file,
                             const std::filesystem::path& staged_path,
                             const ProgressSink& reporter);

// The item work of the install's download pool: row `index` of `group` goes Downloading,
// Verifying, Complete (Failed, or Cancelled once the flag is set).
Result<StagedContent> stage_content_file(const download::DownloadClient& client,
                                         const TransferGroup& group, size_t index,
                                         const StagedContent& staged);

// Stages every item on the pool; the items come back in plan order.
Result<std::vector<StagedContent>> stage_content_files(const download::DownloadClient& client,
                                                       const TransferGroup& group,
                                                       const std::vector<StagedContent>& items,
                                                       size_t concurrency);

// The transfer rows: the content folder, a slash and the file name, with the file's size.
std::vector<TransferEntry> staging_transfer_entries(const std::vector<StagedContent>& items);

// Nothing once the flag is set, else the icon as artwork text.
std::optional<std::string> fetch_icon_unless_cancelled(const CancelFlag& cancel,
                                                       std::string_view icon_url,
                                                       const download::HttpTestOptions& test = {});

struct StagedDigest {
  std::string file_name;  // the destination's name
  std::string sha512;
  uint64_t size = 0;
};

// The staged files of one kind, in plan order.
std::vector<StagedDigest> staged_file_digests(const std::vector<StagedContent>& items,
                                              ContentKind kind);

}  // namespace vantor::game::content_install
