#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/instance_files/browser.h"
#include "ui/model/view_workers.h"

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

// The answer of a folder opening on a worker: none when the folder opened, else the failure.
using FolderAnswer = OneShot<std::optional<std::string>>;
// Whether the opening has finished; `failure` is then what the user is told, none when the
// folder opened. An opener that ended without an answer is a failure too.
bool take_folder_answer(FolderAnswer& answer, std::optional<std::string>& failure);
// Removes the finished answers; returns the failure of the last of them that failed.
std::optional<std::string> take_folder_answers(std::vector<FolderAnswer>& answers);

}  // namespace vantor::ui
