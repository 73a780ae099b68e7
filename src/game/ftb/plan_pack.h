#pragma once

// An FTB release becomes an ordinary Modrinth pack: the engine's files are planned as index
// entries with their one public URL and digests, written as a one-entry pack archive in a
// private temporary directory, and validated like any other pack, marked as FTB's.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/ftb/engine_result.h"
#include "game/modpack/prepared_pack.h"

namespace vantor::game::ftb {

inline constexpr std::string_view kFtbPlanTempPrefix = "vantor-ftb-plan-";
// The directory lies in the shared temporary folder: only this user may look inside.
inline constexpr unsigned kFtbPlanDirMode = 0700;
inline constexpr uint64_t kMaxFtbPlanIndexBytes = 8388608;

struct FtbPlanFile {
  std::string path;
  std::vector<std::string> downloads;  // exactly one URL
  uint64_t size = 0;
  std::map<std::string, std::string> hashes;  // only the digests the engine gave
  bool optional = false;
  friend bool operator==(const FtbPlanFile&, const FtbPlanFile&) = default;
};

struct FtbPlanInput {
  std::string title;
  std::string version_name;
  std::string summary;
  std::string minecraft;
  modpack::Loader loader = modpack::Loader::Vanilla;
  std::string loader_version;
  std::vector<FtbPlanFile> files;
  std::string pack_id;     // decimal text
  std::string version_id;  // decimal text
};

const Target* find_minecraft_target(const std::vector<Target>& targets);
const Target* find_modloader_target(const std::vector<Target>& targets);
Result<std::vector<FtbPlanFile>> plan_ftb_files(const std::vector<EngineFile>& files);

// The compact modrinth.index.json of the plan, its size checked.
Result<std::string> ftb_plan_index_text(const FtbPlanInput& input);
// Writes the plan pack and validates it; the prepared pack owns the temporary directory.
Result<modpack::PreparedPack> build_ftb_plan_pack(FtbPlanInput input,
                                                  const SharedCancelFlag& cancel);

}  // namespace vantor::game::ftb
