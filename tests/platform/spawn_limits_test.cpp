/*
 * Spawns shells that write into an unnamed capture file, once without and once with a cap on file
 * sizes, and checks that both ways of spawning give the same streams, directory, environment and
 * exec errors.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_handles.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

TEST(SpawnLimits, StreamsIntoLauncherDescriptorsAndCapsFileSizes) {
  test::TempDir dir;
  auto capture = AnonymousFile::create(dir.path(), ".cap");
  ASSERT_TRUE(capture);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the capture file has no name";
  // Both runs share the capture's file offset, so the second one's text follows the first's.
  for (bool limited : {false, true}) {
    SpawnOptions o;
    o.program = "sh";  // found on PATH by both spawn paths
    o.args = {"-c",
              "echo out; echo err >&2; pwd; echo \"$ONLY\"; head -c 5000 /dev/zero > big; "
              "ls -l big | cut -d' ' -f5 >&2"};
    o.working_dir = dir.path();
    o.environment = {{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
    o.stdout_mode = StreamMode::Descriptor;
    o.stdout_descriptor = capture->fd();
    o.stderr_mode = StreamMode::Descriptor;
    o.stderr_descriptor = capture->fd();
    // `head` is stopped after 1000 of its 5000 bytes. The cap covers the capture file as well, so
    // the text of both runs together must stay below it.
    if (limited) o.file_size_limit = 1000;
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error().full_text();
    ASSERT_TRUE(child->wait());
  }
  auto text = capture->read_from_start(1 << 20);
  ASSERT_TRUE(text);
  const std::string once = "out\nerr\n" + dir.path().string() + "\nthis\n";
  // The shell reports the signal that stopped head at the limit.
  EXPECT_EQ(*text, once + "5000\n" + once + "File size limit exceeded\n1000\n");
}

TEST(SpawnLimits, LimitedSpawnReportsExecFailures) {
  SpawnOptions o;
  o.program = "/nonexistent/program";
  o.file_size_limit = 1;
  auto missing = spawn_process(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  // A name without a slash is searched for on PATH, and finding nothing must give the same ENOENT
  // as a missing path.
  o.program = "no-such-program-on-path";
  auto unfound = spawn_process(o);
  ASSERT_FALSE(unfound);
  EXPECT_EQ(unfound.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace vantor::platform
