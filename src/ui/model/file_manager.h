#pragma once

#include <cstdint>
#include <filesystem>

namespace vantor::ui {

// The folder the inspector's "Open game folder" shows: the instance's game directory, or the
// instance directory while that is missing.
std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id);

}  // namespace vantor::ui
