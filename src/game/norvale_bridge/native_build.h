#pragma once

// Whether an instance's prepared native client may still be used: the native build name,
// the record checks, the compiled build's account of itself and the readiness test. Nothing
// here writes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "game/norvale/build_records.h"

namespace vantor::game::norvale_bridge {

inline constexpr std::string_view kNativeBuildRecordName = "norvale-native-build.json";
inline constexpr std::string_view kCompiledBuildName = "native-mods.json";
inline constexpr std::string_view kLumwingModId = "vantor_lumwing";
inline constexpr uint64_t kMaxCompiledBuildBytes = 1048576;  // 1 MiB

inline constexpr std::string_view kInvalidBuildReceipt = "Invalid Norvale build receipt";
inline constexpr std::string_view kOtherBase =
    "The Lumwing client was built for a different Norvale version";
inline constexpr std::string_view kLumwingLeftOut =
    "This Norvale build could not include Lumwing skins and capes. Choose a compatible Norvale "
    "version and try again. See Console for details.";
inline constexpr std::string_view kInvalidCompiledRevision = "Invalid compiled Norvale revision";
inline constexpr std::string_view kRevisionMismatch =
    "Norvale compiled a revision that does not match the selected build or an included native "
    "mod";

// Native mod id -> the compiled revision its manifest was made for, in id order.
using NativeModRevisions = std::map<std::string, std::string>;

std::array<unsigned char, 32> sha256_of_bytes(std::string bytes);
std::string lower_hex(const std::array<unsigned char, 32>& digest);

// The part of the build identity after its last '-', the whole identity without one.
std::string_view selected_revision(const norvale::Build& build);
bool lists_mod(const std::vector<norvale::CompiledMod>& mods, std::string_view id);
// norvale/versions/<name> under the game-data directory.
std::filesystem::path native_build_dir(const std::filesystem::path& data_dir,
                                       std::string_view name);

// The 7 digits of native-<7 hex>-<12 hex> (either case), or none.
std::optional<std::string> native_build_short_revision(std::string_view name);

// `lumwing_fingerprint` is the mix-in fingerprint of this launcher, which the record must carry.
bool native_build_record_matches(const norvale::NativeBuild& record, const norvale::Build& build,
                                 std::string_view lumwing_fingerprint);
// The lower-case SHA-256 of the regular file at `client` (a link is refused) is the record's.
bool native_client_digest_matches(const norvale::NativeBuild& record,
                                  const std::filesystem::path& client);

Result<norvale::CompiledBuild> check_lumwing_compatibility(
    const std::filesystem::path& native_build_dir, std::string_view expected_base);
Status check_compiled_revision(const norvale::CompiledBuild& compiled, const norvale::Build& build,
                               const NativeModRevisions& revisions);

// The native-build part of the readiness check: every fault is false.
bool read_native_build_record(const std::filesystem::path& data_dir, uint64_t instance_id,
                              const norvale::Build& build, std::string_view lumwing_fingerprint);

}  // namespace vantor::game::norvale_bridge
