#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/reserved_names.h"
#include "launcher_state/store/workspace_records.h"
#include "records/json_writer.h"

namespace vantor::game::modpack {

using game::kInstanceProviderFileName;
using game::kPackReceiptFileName;
// An existing marker larger than this is not one of ours.
inline constexpr uint64_t kInstanceProviderMarkerCap = 4096;
inline constexpr uint64_t kProviderReceiptCap = 16777216;
inline constexpr uint32_t kInstanceProviderMarkerSchema = 1;

// The file's bytes, none when nothing is at the path; a directory, a link or a file above
// `limit` bytes is refused.
Result<std::optional<std::string>> read_provider_metadata_file(const std::filesystem::path& path,
                                                               uint64_t limit);

// Where an instance's content came from: its marker, else its pack receipt, else `local`.
Result<launcher_state::InstanceProvider> read_instance_provider(
    const std::filesystem::path& data_dir, uint64_t instance_id);

// The marker's bytes: {"schema":1,"provider":…} in the given layout, no line feed after it.
// Both layouts are on disk already (a pack import writes the compact one), so each caller
// keeps the one it has always written.
std::string provider_marker_text(launcher_state::InstanceProvider provider,
                                 records::JsonWriter::Layout layout);

// Records where an instance came from as instance-provider.json in its directory. An existing
// marker is never changed: the same provider succeeds without writing, another one fails.
Status publish_instance_provider(const std::filesystem::path& data_dir, uint64_t instance_id,
                                 launcher_state::InstanceProvider provider);

// Whether the instance carries companion build metadata. The companion module answers this
// once it lands; until then the build record's presence does.
using CompanionBuildProbe =
    std::function<Result<bool>(const std::filesystem::path& data_dir, uint64_t instance_id)>;
void set_companion_build_probe(CompanionBuildProbe probe);

// The probe when one is set, else whether the instance holds its companion build record.
Result<bool> is_companion_instance(const std::filesystem::path& data_dir, uint64_t instance_id);

// False for an FTB instance, and for a companion instance unless `allow_companion`; the
// companion question is asked first.
Result<bool> modrinth_integration_allowed(const std::filesystem::path& data_dir,
                                          uint64_t instance_id, bool allow_companion);
// False for a companion instance and for an FTB instance.
Result<bool> instance_allows_modrinth(const std::filesystem::path& data_dir, uint64_t instance_id);

}  // namespace vantor::game::modpack
