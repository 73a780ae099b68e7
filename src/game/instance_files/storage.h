#pragma once

// Checks on the instance storage that every operation writing below `instances` runs first:
// every directory written into is a real directory (never a link), missing storage is
// created, new ids never collide with what is already on disk, and deletion never follows a
// link out of the tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::instance_files {

namespace fs = std::filesystem;

inline constexpr size_t kMaxGroupNameChars = 40;
inline constexpr std::string_view kInvalidGroupName =
    "Enter a group of at most 40 printable characters";
inline constexpr std::string_view kInvalidInstanceId = "Invalid instance ID";
inline constexpr std::string_view kNorvaleBuildFileName = "norvale-instance.json";

// The name of an entry of `instances` read as an instance id: an optional '+', then decimal
// digits (leading zeros allowed), no overflow. Anything else is not an id.
std::optional<uint64_t> instance_id_from_name(std::string_view name);

// The instance runs on the companion client: its directory holds the build record as a
// regular file (a link to one counts).
bool is_norvale_instance(const fs::path& data_dir, uint64_t id);

// Absent when nothing is at the data directory, else its canonical path; refused when it is
// a link or not a directory.
Result<std::optional<fs::path>> resolve_instance_storage(const fs::path& data_dir);
// Absent when nothing is at directory/name, else the joined path; refused unless it is a
// real directory.
Result<std::optional<fs::path>> resolve_real_subdirectory(const fs::path& directory,
                                                          std::string_view name);

// Removes the instance's directory tree; links inside go as links. A missing directory
// counts as deleted.
Status delete_instance_files(const fs::path& data_dir, uint64_t id);
Status validate_group_name(std::string_view text);
// Creates the storage down to the instance's game directory and checks each level is real.
Status inspect_runtime_storage(const fs::path& data_dir, uint64_t id);
// The id for a new instance: at least `next_id` and above every numeric name in `instances`.
Result<uint64_t> inspect_instance_storage(const fs::path& data_dir, uint64_t next_id,
                                          const CancelFlag& cancel);

// Removes the instance folders that operations a crash ended left behind, which would hold
// their ids for ever: folders no instance in `listed` owns that are empty but for copy
// staging no running copy holds and the metadata that staging published before its game
// files. Taking the pack-import lock first walks back what a killed import published. Runs
// not at all while an import holds that lock. Best effort.
void remove_orphan_instance_folders(const fs::path& data_dir, const std::set<uint64_t>& listed);

}  // namespace vantor::game::instance_files
