#pragma once

// The folders of an instance the pages open in the desktop's file manager. Called on the
// pages' background threads, never on the UI thread.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

// Numbered as the pages number them.
enum class InstanceFolder : uint8_t {
  Game = 0,
  Mods = 1,
  Config = 2,
  ResourcePacks = 3,
  Shaders = 4,
  Screenshots = 5,
  Saves = 6,
  Logs = 7,
};

std::string_view instance_folder_label(InstanceFolder kind);
// The game directory joined with the folder's name; touches the disk only to tell a
// companion-client instance's mods folder.
std::filesystem::path join_instance_folder(InstanceFolder kind, const std::filesystem::path& data_dir,
                                           InstanceId id);
// The folder's final absolute path, created with its missing parents first.
Result<std::filesystem::path> instance_folder_path(const std::filesystem::path& data_dir,
                                                   InstanceId id, Loader loader,
                                                   InstanceFolder kind);
// Starts the file manager on a directory and returns without waiting for it.
Status open_in_file_manager(const std::filesystem::path& path);

}  // namespace vantor::launcher_state
