#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::ui {

// Shows a directory in the desktop's file manager and waits for the opener to hand it over.
// "Not a directory: {}" when the path is none.
Status open_in_file_manager(const std::filesystem::path& directory);

// The folder the inspector's "Open game folder" shows: the instance's game directory, or the
// instance directory while that is missing.
std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id);

}  // namespace vantor::ui
