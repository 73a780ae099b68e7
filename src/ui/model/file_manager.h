#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/instance_files/browser.h"

namespace vantor::ui {

// The folder the inspector's "Open game folder" shows: the instance's game directory, or the
// instance directory while that is missing.
std::filesystem::path instance_folder_to_open(const std::filesystem::path& data_dir, uint64_t id);

// Opens a directory in the desktop's file manager; tests put their own in.
using FolderOpener = std::function<Status(const std::filesystem::path&)>;
FolderOpener system_folder_opener();

// What the files page's folder buttons open: the section's folder, a selected world, or the
// folder that holds a selected log. Runs on a worker; none on success, else the whole
// failure on one line.
std::optional<std::string> open_instance_files_folder(
    const std::filesystem::path& data_dir, uint64_t id,
    game::instance_files::InstanceFileSection section,
    const std::optional<std::filesystem::path>& selected, const FolderOpener& opener);

}  // namespace vantor::ui
