#pragma once

// One instance written as a .vantor archive: the files are selected, a Metadata export finds
// download sources for its content, everything is written into a temporary file beside the
// destination, and that file replaces the destination only when neither the instance nor the
// destination changed meanwhile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/instance_archive/content_store.h"
#include "game/instance_archive/export_sources.h"
#include "game/instance_archive/records.h"
#include "game/modrinth/client.h"
#include "game/norvale/build_trust.h"
#include "game/transfers.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::game::instance_archive {

inline constexpr std::string_view kExportTempPrefix = ".vantor-export-";
inline constexpr int kExportDeflateLevel = 3;
inline constexpr int kExportIndexDeflateLevel = 6;
inline constexpr uint64_t kMaxExportArchiveBytes = 17179869184ull;

struct ArchiveExportSummary {
  uint64_t files = 0;
  uint64_t embedded = 0;
  uint64_t downloads = 0;
  uint64_t bytes = 0;
  friend bool operator==(const ArchiveExportSummary&, const ArchiveExportSummary&) = default;
};

// Absent, or an existing file with its modification time and size.
struct DestinationState {
  bool exists = false;
  uint64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  uint64_t size = 0;
  friend bool operator==(const DestinationState&, const DestinationState&) = default;
};

Result<DestinationState> snapshot_archive_destination(const fs::path& destination);

// The file name has a stem and the extension "vantor" in any ASCII case (pack.VANTOR and
// .pack.vantor, not pack.vantor.zip, ".vantor" or "..").
bool is_archive_destination(const fs::path& destination);

// Whether an archive entry of this name is stored rather than deflated: already compressed
// formats (jar, zip, png, jpg, jpeg, ogg, mp4, webm).
bool is_stored_export_name(std::string_view name);

Result<ArchiveExportSummary> export_instance_archive(const fs::path& data_dir, const launcher_state::Instance& instance,
                                                     Profile profile, ArchiveVariant variant,
                                                     const fs::path& destination, const CancelFlag& cancel,
                                                     const ProgressSink& progress, ExportModrinthLookups* modrinth,
                                                     InstanceContentStore& store,
                                                     const norvale::TrustKeys& keys = norvale::built_in_trust_keys());

// What an export uses besides the files: the content store, and the Modrinth look-ups it makes
// when a Metadata export needs them.
struct ExportServices {
  std::shared_ptr<InstanceContentStore> store;
  std::function<Result<std::unique_ptr<ExportModrinthLookups>>(const SharedCancelFlag&)> make_modrinth;
};
// The content store of this build and look-ups through the Modrinth client. `test` is for
// tests and vantor-probe.
ExportServices default_export_services(const modrinth::ModrinthClientOptions& test = {});

// Decides whether the export needs Modrinth (a Metadata export of a Java instance whose
// provider is not FTB), then exports.
Result<ArchiveExportSummary> start_instance_export(const fs::path& data_dir, const launcher_state::Instance& instance,
                                                   Profile profile, ArchiveVariant variant,
                                                   const fs::path& destination, const SharedCancelFlag& cancel,
                                                   const ProgressSink& progress, const ExportServices& services,
                                                   const norvale::TrustKeys& keys = norvale::built_in_trust_keys());

}  // namespace vantor::game::instance_archive
