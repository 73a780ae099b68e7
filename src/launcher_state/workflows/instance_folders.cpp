/*
 * Maps a folder kind to its label and its place on disk, creates it on request, and shows a
 * directory in the file manager. A page first gets a real path from instance_folder_path, which
 * refuses folders the instance cannot have, and can then pass it to open_in_file_manager. That
 * second step creates nothing and checks the path again.
 */
#include "launcher_state/workflows/instance_folders.h"

#include <system_error>

#include "game/instance_files/storage.h"
#include "launcher_state/store/paths.h"
#include "platform/file_manager.h"

namespace vantor::launcher_state {

namespace fs = std::filesystem;

namespace {

// The norvale flag matters only for Mods. A value outside the enum falls through the switch to an
// empty name.
std::string_view folder_name(InstanceFolder kind, bool norvale) {
  switch (kind) {
    case InstanceFolder::Game: return "";
    case InstanceFolder::Mods: return norvale ? "norvale-mods" : "mods";
    case InstanceFolder::Config: return "config";
    case InstanceFolder::ResourcePacks: return "resourcepacks";
    case InstanceFolder::Shaders: return "shaderpacks";
    case InstanceFolder::Screenshots: return "screenshots";
    case InstanceFolder::Saves: return "saves";
    case InstanceFolder::Logs: return "logs";
  }
  return "";
}

}  // namespace

std::string_view instance_folder_label(InstanceFolder kind) {
  switch (kind) {
    case InstanceFolder::Game: return "Game folder";
    case InstanceFolder::Mods: return "Mods";
    case InstanceFolder::Config: return "Config";
    case InstanceFolder::ResourcePacks: return "Resource packs";
    case InstanceFolder::Shaders: return "Shaders";
    case InstanceFolder::Screenshots: return "Screenshots";
    case InstanceFolder::Saves: return "Saves";
    case InstanceFolder::Logs: return "Logs";
  }
  return "";
}

fs::path join_instance_folder(InstanceFolder kind, const fs::path& data_dir, InstanceId id) {
  const fs::path game = instance_game_dir(data_dir, id);
  // Returns before the join because appending an empty name would leave a trailing separator on
  // the path.
  if (kind == InstanceFolder::Game) return game;
  // The kind is tested first, so the disk is read for Mods alone.
  const bool norvale =
      kind == InstanceFolder::Mods && game::instance_files::is_norvale_instance(data_dir, id);
  return game / std::string(folder_name(kind, norvale));
}

Result<fs::path> instance_folder_path(const fs::path& data_dir, InstanceId id, Loader loader,
                                      InstanceFolder kind) {
  const std::string_view label = instance_folder_label(kind);
  // Runs before anything is created, so a refused request leaves no empty folder behind. A
  // companion instance passes even with the Vanilla loader: its Mods request goes on to
  // norvale-mods.
  if (loader == Loader::Vanilla &&
      (kind == InstanceFolder::Mods || kind == InstanceFolder::Config) &&
      !game::instance_files::is_norvale_instance(data_dir, id))
    return fail(format_context("{} is not available for {} instances", label, "Vanilla"));
  const fs::path path = join_instance_folder(kind, data_dir, id);
  std::error_code ec;
  // An existing directory is not an error here, so success is judged by ec and not by the returned
  // bool.
  fs::create_directories(path, ec);
  if (ec)
    return std::unexpected(
        ErrorChain::os(ec.value()).context(format_context("Cannot create {} at {}", label, path)));
  // canonical fails on a path that does not exist, so it has to follow the creation. It also
  // resolves symbolic links.
  fs::path resolved = fs::canonical(path, ec);
  if (ec)
    return std::unexpected(
        ErrorChain::os(ec.value()).context(format_context("Cannot resolve {} at {}", label, path)));
  return resolved;
}

Status open_in_file_manager(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec because a missing path can set ec too, and would then be reported as a bare
  // OS error without the path.
  if (status.type() == fs::file_type::not_found)
    return fail(format_context("The folder does not exist: {}", path));
  if (ec) return fail_os(ec.value());
  if (!fs::is_directory(status)) return fail(format_context("Not a directory: {}", path));
  return add_formatted_error_context(platform::show_directory_in_file_manager(path),
                                     "Cannot open directory {} in the file manager", path);
}

}  // namespace vantor::launcher_state
