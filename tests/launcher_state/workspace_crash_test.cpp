// Saves killed at arbitrary points must leave either the previous or the new workspace.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "launcher_state/workspace_file.h"
#include "launcher_state/workspace_model.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

constexpr const char* kLoopVariable = "VANTOR_TEST_SAVE_LOOP";
constexpr int kKills = 200;

// Large enough that a save spends a while writing.
Workspace numbered_workspace(const std::string& player) {
  Workspace w;
  w.player_name = player;
  for (InstanceId id = 1; id <= 400; ++id) {
    Instance i;
    i.id = id;
    i.name = "Instance " + std::to_string(id);
    i.version = "1.21.4";
    w.instances.push_back(i);
    w.instance_notes[id] = std::string(200, 'n');
  }
  return w;
}

WorkspaceFile loaded_file_at(const fs::path& path) {
  WorkspaceFile f;
  f.path = path;
  f.loaded = true;
  return f;
}

// In the child: save the two workspaces in turn for ever, one byte on stdout after each.
[[maybe_unused]] const bool kIsSaveLoopChild = [] {
  const char* target = std::getenv(kLoopVariable);
  if (!target) return false;
  const WorkspaceFile file = loaded_file_at(target);
  const Workspace workspaces[] = {numbered_workspace("Old"), numbered_workspace("New")};
  for (unsigned n = 0;; ++n) {
    if (!save_workspace(file, workspaces[n % 2])) _exit(3);
    if (::write(STDOUT_FILENO, "s", 1) != 1) _exit(4);
  }
}();

TEST(WorkspaceSave, AKilledSaveLeavesTheOldOrTheNewWorkspace) {
  test::TempDir dir;
  const fs::path path = dir / "workspace.json";
  ASSERT_TRUE(save_workspace(loaded_file_at(path), numbered_workspace("Old")));
  const Workspace old_one = normalize_workspace(numbered_workspace("Old"));
  const Workspace new_one = normalize_workspace(numbered_workspace("New"));

  std::mt19937 random(std::random_device{}());
  int saves_seen = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    platform::SpawnOptions options;
    options.program = "/proc/self/exe";
    options.extra_environment = {{kLoopVariable, path.string()}};
    options.stderr_mode = platform::StreamMode::Inherit;
    auto child = platform::spawn_process(options);
    ASSERT_TRUE(child) << child.error().full_text();
    // Let a few saves complete, then kill the child wherever it is in the next one.
    const int wait_for = static_cast<int>(random() % 4);
    char byte;
    for (int i = 0; i < wait_for; ++i)
      ASSERT_EQ(::read(child->stdout_pipe().get(), &byte, 1), 1) << "the save loop stopped";
    saves_seen += wait_for;
    platform::signal_process_group(child->pid(), SIGKILL);
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_FALSE(status->exited) << status->describe();

    WorkspaceFile file;
    file.path = path;
    auto loaded = load_workspace(file);
    ASSERT_TRUE(loaded) << "after kill " << kill << ": " << loaded.error().full_text();
    ASSERT_TRUE(loaded->workspace == old_one || loaded->workspace == new_one)
        << "after kill " << kill;
  }
  EXPECT_GT(saves_seen, 0);
}

}  // namespace
}  // namespace vantor::launcher_state
