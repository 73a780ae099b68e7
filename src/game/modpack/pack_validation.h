#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "platform/files.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kMrpackIndexName = "modrinth.index.json";
inline constexpr std::string_view kOverridesPrefix = "overrides/";
inline constexpr std::string_view kClientOverridesPrefix = "client-overrides/";
inline constexpr uint64_t kMaxPackArchiveEntries = 20000;
inline constexpr uint64_t kMaxPackEntryBytes = 2147483648ull;
inline constexpr uint64_t kMaxExpandedPackBytes = 17179869184ull;
inline constexpr uint64_t kRatioCheckedEntryBytes = 10485760;
inline constexpr uint64_t kMaxCompressionRatio = 1000;
inline constexpr uint64_t kMaxPackIndexBytes = 8388608;
inline constexpr uint64_t kMaxPackIndexFiles = 20000;
inline constexpr uint64_t kMaxPackFileBytes = 2147483648ull;
inline constexpr size_t kMaxPackFileMirrors = 16;
inline constexpr uint64_t kMaxPackTransactionBytes = 17179869184ull;
inline constexpr size_t kMaxPackNameBytes = 512;
inline constexpr size_t kMaxPackVersionIdBytes = 128;
inline constexpr size_t kMaxPackSummaryBytes = 8192;

// The Unix mode an entry's attributes give, when they give one.
std::optional<uint32_t> zip_entry_mode(uint32_t external_attributes, uint8_t host_system);

Result<PackGameVersions> validate_pack_game_versions(const std::map<std::string, std::string>& dependencies);

const IndexFile* find_index_file_ignoring_case(std::span<const IndexFile> files, std::string_view path);

// The last step of every preparer: the resolved versions go to the pack, the index, the
// temporary directory and the clean-up sender to the snapshot, which the pack then shares.
void seal_prepared_pack(PreparedPack& pack, std::shared_ptr<PackSnapshot> snapshot, Index index,
                        const PackGameVersions& versions, platform::TempDir& temp_dir, PackCleanupSender cleanup);

// Takes the temporary directory that holds the archive: removed at once on failure, owned by
// the snapshot on success.
Result<PreparedPack> validate_mrpack_archive(platform::TempDir temp_dir,
                                             std::filesystem::path archive_path,
                                             std::optional<RemoteOrigin> origin, bool ftb_pack,
                                             const SharedCancelFlag& cancel);

}  // namespace vantor::game::modpack
