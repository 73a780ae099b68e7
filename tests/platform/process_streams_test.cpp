/*
 * Spawns a shell whose stdout and stderr share one descriptor opened here, with one variable added
 * and one inherited variable taken out, then spawns again with the invalid descriptor -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

TEST(ProcessStreams, OutputToAGivenDescriptorAndVariablesTakenOut) {
  test::TempDir dir;
  test::ScopedEnv inherited("VANTOR_TEST_REMOVED", "inherited");
  auto log = open_nofollow(dir / "out.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(log);
  ASSERT_TRUE(write_fd_all(log->get(), "before\n"));
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "echo \"${VANTOR_TEST_REMOVED-gone} $KEPT\"; echo err >&2"};
  o.extra_environment = {{"KEPT", "kept"}};
  o.removed_environment = {"VANTOR_TEST_REMOVED"};
  o.stdout_mode = StreamMode::Descriptor;
  o.stderr_mode = StreamMode::Descriptor;
  o.stdout_descriptor = log->get();
  o.stderr_descriptor = log->get();
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().full_text();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // `${NAME-gone}` yields "gone" only for an unset variable, so an empty one would fail here.
  // O_APPEND keeps "before" in front of the child's lines.
  EXPECT_EQ(test::read_file(dir / "out.log"), "before\ngone kept\nerr\n");

  o.stdout_descriptor = -1;
  auto refused = spawn_process(o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), EBADF);
}

}  // namespace
}  // namespace vantor::platform
