/*
 * Turns a subcommand's options into loaded state. The two options are taken out of the arguments,
 * the workspace file is loaded, and the instance whose id matches is copied out with the
 * preferences, so the result does not depend on the loaded workspace staying alive. A missing
 * option, a failed load or an unknown id comes back as an error.
 */
#pragma once

// The companion instance a subcommand works on: --data-dir DIR and --instance ID, the instance
// taken from DIR/workspace.json with the workspace's preferences.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/error_chain.h"
#include "launcher_state/workspace_file.h"
#include "norvale_options.h"
#include "probe.h"

namespace vantor::probe {

struct NorvaleTarget {
  std::filesystem::path data_dir;
  launcher_state::Instance instance;
  launcher_state::Preferences preferences;
};

inline Result<NorvaleTarget> norvale_target(Args& args) {
  const auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  // Takes its option out of args, so positional() must be called after this function.
  VANTOR_TRY(const uint64_t id, instance_id(args));
  launcher_state::WorkspaceFile file;
  file.path = std::filesystem::path(*data_dir) / launcher_state::kWorkspaceFileName;
  VANTOR_TRY(launcher_state::LoadedWorkspace loaded, launcher_state::load_workspace(file));
  const auto& instances = loaded.workspace.instances;
  auto it = std::find_if(instances.begin(), instances.end(),
                         [&](const launcher_state::Instance& i) { return i.id == id; });
  if (it == instances.end())
    return fail(fmt::format("No instance {} in {}", id, display_path(file.path)));
  return NorvaleTarget{absolute_data_dir(*data_dir), *it, loaded.workspace.preferences};
}

}  // namespace vantor::probe
