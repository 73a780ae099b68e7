#pragma once

#include <filesystem>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "launcher_state/workspace_records.h"

namespace vantor::launcher_state {

// Gives the record an id that no directory under `instances` uses (at least its own id),
// creates that directory without replacing anything and writes the instance's markers.
// Ends with the "Operation cancelled" error when the flag is set before the directory exists.
// A directory that was created stays on disk, also when writing the markers fails.
Result<Instance> reserve_instance_directory(const std::filesystem::path& data_dir, Instance record,
                                            const CancelFlag& cancel);

// Refuses, before anything is reserved, a record whose markers this version cannot write
// (a companion-client instance, whose build record cannot be verified yet).
Status check_instance_markers_supported(const Instance& record);

// The companion build record of a norvale instance, then the provider marker saying local.
Status write_instance_markers(const std::filesystem::path& data_dir, const Instance& record);

}  // namespace vantor::launcher_state
