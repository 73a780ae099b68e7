#pragma once

#include <filesystem>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

class NorvaleBuildCheck;

// Gives the record an id that no directory under `instances` uses (at least its own id),
// creates that directory without replacing anything and writes the instance's markers.
// Ends with the "Operation cancelled" error when the flag is set before the directory exists.
// A directory that was created stays on disk, also when writing the markers fails.
// `builds` checks a companion build; without one the keys built into the launcher do.
Result<Instance> reserve_instance_directory(const std::filesystem::path& data_dir, Instance record,
                                            const CancelFlag& cancel,
                                            NorvaleBuildCheck* builds = nullptr);

// The companion build check: `builds` when there is one, else the keys built into the launcher.
Status verify_companion_build(const game::norvale::Build& build, NorvaleBuildCheck* builds);

// Refuses, before anything is reserved, a companion instance whose build fails the check.
Status check_instance_markers_supported(const Instance& record,
                                        NorvaleBuildCheck* builds = nullptr);

// The companion build record of a norvale instance (norvale-instance.json, once its build
// passed the check), then the provider marker saying local.
Status write_instance_markers(const std::filesystem::path& data_dir, const Instance& record,
                              NorvaleBuildCheck* builds = nullptr);

}  // namespace vantor::launcher_state
