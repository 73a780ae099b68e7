#pragma once

// Whether a companion instance can be played without installing anything first, answered
// from files alone: no request, no process, no lock. Cheap enough to ask often, for many
// instances at once.

#include <filesystem>
#include <string_view>

#include "launcher_state/store/workspace_records.h"

namespace vantor::game::norvale {

// Where the preparer leaves its account of a finished preparation, inside the build directory.
inline constexpr std::string_view kPreparedMarkerPath =
    ".local/norvale-client/26.3/norvale-prepare.json";

// True when the instance's pinned build is installed with every file its receipt lists, its
// resources were prepared once, the instance carries its record and its native client belongs
// to the build. Every fault is false.
bool check_norvale_installation_ready(const std::filesystem::path& data_dir,
                                      const launcher_state::Instance& instance);

}  // namespace vantor::game::norvale
