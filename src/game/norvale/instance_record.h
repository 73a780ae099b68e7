#pragma once

// norvale-instance.json, the copy of its companion build that marks a directory as a
// companion instance. Reading and writing both run the build check, so a record that comes
// out of the reader, or reaches the disk through the writer, was signed for that build.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error_chain.h"
#include "game/norvale/build.h"
#include "game/norvale/build_trust.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {
class NorvaleBuildCheck;
}

namespace vantor::game::norvale {

// Cheap: one query following links, no parsing; a regular file (or a link to one) counts.
bool is_norvale_instance(const std::filesystem::path& data_dir, uint64_t id);

// Nothing when no file is at the path (a dangling link included); every other fault, and a
// record that fails the build check, is an error.
Result<std::optional<Build>> read_norvale_instance_build(
    const std::filesystem::path& data_dir, uint64_t id,
    const TrustKeys& keys = built_in_trust_keys());

// Nothing for a java instance. Otherwise the build is checked, the game directory created and
// the record published in one rename.
Status write_norvale_instance_build(const std::filesystem::path& data_dir,
                                    const launcher_state::Instance& record,
                                    const TrustKeys& keys = built_in_trust_keys());

// The same two operations with the launcher's check in place of key lists; a null check is
// the keys built into the launcher.
Result<std::optional<Build>> read_norvale_instance_build(const std::filesystem::path& data_dir,
                                                         uint64_t id,
                                                         launcher_state::NorvaleBuildCheck* builds);
Status write_norvale_instance_build(const std::filesystem::path& data_dir,
                                    const launcher_state::Instance& record,
                                    launcher_state::NorvaleBuildCheck* builds);

// The writer's steps after its build check, for a caller whose own check of the same build
// (the launcher's NorvaleBuildCheck) has just passed.
Status publish_norvale_instance_build(const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& record);

}  // namespace vantor::game::norvale
