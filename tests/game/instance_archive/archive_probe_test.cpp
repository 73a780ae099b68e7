/*
 * Runs the probe program's commands on one instance's files: export, import as a second instance,
 * copy, browse and delete. The steps share one data directory and build on each other, so their
 * order matters. Apart from the last check, command output is compared in full, including tabs and
 * newlines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vantor::test::probe_output;

TEST(ArchiveProbe, ExportImportCopyAndBrowse) {
  vantor::test::TempDir dir;
  const std::string data = (dir / "data").string();
  dir.write("data/instances/3/game/options.txt", "fov");
  dir.write("data/instances/3/game/mods/a.jar", "jar");
  dir.write("data/instances/3/game/logs/latest.log", "log line");
  const std::string archive = (dir / "out.vantor").string();
  // The byte count is the sum of the file sizes: 3 for "fov", 3 for "jar" and 8 for "log line".
  EXPECT_EQ(probe_output("archive export --data-dir " + data + " --instance 3 --minecraft 1.20.1 --loader fabric "
                  "--loader-version 0.15.7 --variant full --to " + archive),
            "files: 3\nembedded: 3\ndownloads: 0\nbytes: 14\n");
  EXPECT_EQ(probe_output("pack import " + archive + " --data-dir " + data + " --instance 4"), "provider: local\n");
  EXPECT_EQ(vantor::test::read_file(dir / "data/instances/4/game/mods/a.jar"), "jar");
  EXPECT_EQ(probe_output("instance files copy --data-dir " + data + " --from 3 --to 5"), "ok\n");
  EXPECT_FALSE(fs::exists(dir / "data/instances/5/game/logs"));
  // Folders 3, 4 and 5 exist by now, so the proposed 1 gives way to 6. This has to run before
  // instance 5 is deleted.
  EXPECT_EQ(probe_output("instance files next-id --data-dir " + data + " --next 1"), "6\n");
  EXPECT_EQ(probe_output("instance files delete --data-dir " + data + " --instance 5"), "ok\n");
  EXPECT_FALSE(fs::exists(dir / "data/instances/5"));

  // The listing prints a resolved path, so a temporary directory reached through a symbolic link
  // would not match without this.
  const std::string logs = fs::canonical(dir / "data/instances/3/game/logs").string();
  EXPECT_EQ(probe_output("instance files list --data-dir " + data + " --instance 3 --section logs"),
            "folder: " + logs + "\ntruncated: no\nitem\tlogs/latest.log\t8\tfile\n");
  // This instance has no worlds, which gives an empty folder line and not an error.
  EXPECT_EQ(probe_output("instance files list --data-dir " + data + " --instance 3 --section worlds"),
            "folder: \ntruncated: no\n");
  const std::string out = (dir / "preview.txt").string();
  EXPECT_EQ(probe_output("instance files preview --data-dir " + data + " --instance 3 --section logs --path " + logs +
                  "/latest.log --out " + out),
            "text full\n");
  EXPECT_EQ(vantor::test::read_file(out), "log line");
  EXPECT_EQ(probe_output("instance files open --data-dir " + data + " --instance 3 --section logs"), logs + "\n");
  EXPECT_EQ(probe_output("instance group Friends"), "ok\n");
  // One character past the limit of 40.
  EXPECT_THAT(probe_output("instance group " + std::string(41, 'g')), HasSubstr("Enter a group of at most 40"));
}

}  // namespace
