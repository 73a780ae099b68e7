// The built-in FTB engine blocks and the source export, end to end through the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "ftb_test_support.h"
#include "game/ftb/engine_blocks.h"
#include "game/ftb/source_export.h"
#include "platform/faults.h"
#include "test_paths.h"
#include "ftb_test_paths.h"

namespace vantor::test::ftb {
namespace {

namespace fs = std::filesystem;

// Checks that the built-in engine jar, Gson jar and source archive keep the same bytes wherever
// they appear: exported by the program, rebuilt by the archive's own script, or built again from
// the source folder. Commands go through a shell helper that captures output and exit code. The
// export function is also called directly, with write and sync faults injected, to see that a
// failed export leaves no file.
std::string text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The status is the command's exit code, or -1 when it did not exit normally.
struct Shell {
  int status;
  std::string output;
};

// The redirection is added at the end, so in a chain or pipeline it covers the last command;
// errors of earlier ones are not captured.
Shell shell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Protects spaces and most special characters from the shell; the path itself must not contain a
// single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(FtbSourceExport, ProgramWritesTheArchiveOnceAndItRebuildsTheEngine) {
  TempDir dir;
  fs::path archive = dir / "engine-source.zip";
  Shell first = shell(std::string(VANTOR_EXE) + " --export-ftb-engine-source " + q(archive));
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, "");
  const std::string built_in = text(game::ftb::built_in_engine_source_archive());
  // Fatal on a mismatch, because the remaining steps unpack and rebuild from this file.
  ASSERT_EQ(read_file(archive), built_in);

  Shell test = shell("unzip -t " + q(archive));
  EXPECT_EQ(test.status, 0) << test.output;
  // Names are listed one per line in archive order, so this comparison fixes the order as well as
  // the set.
  Shell names = shell("unzip -Z1 " + q(archive));
  EXPECT_EQ(names.output,
            "LICENSE-GSON.txt\nLICENSE-LGPL-2.1.md\nNOTICE.md\nREADME.md\nSHA256SUMS\nbuild.py\n"
            "vantor-ftb-engine.jar\nlib/gson-" VANTOR_GSON_VERSION
            ".jar\nsrc/VantorFtbEngine.java\n");
  Shell details = shell("zipinfo " + q(archive));
  // zipinfo marks deflated entries with defN, so its absence shows that the entries are not
  // compressed that way.
  EXPECT_EQ(details.output.find("defN"), std::string::npos) << details.output;
  EXPECT_EQ(details.output.find("rw-r--r--  2.0 unx"), details.output.find("rw-r--r--"));

  fs::path tree = dir / "tree";
  ASSERT_EQ(shell("unzip -q " + q(archive) + " -d " + q(tree)).status, 0);
  // The sums file holds relative names, so the check has to run inside the unpacked tree.
  Shell sums = shell("cd " + q(tree) + " && sha256sum -c SHA256SUMS");
  EXPECT_EQ(sums.status, 0) << sums.output;
  EXPECT_NE(sums.output.find("vantor-ftb-engine.jar: OK"), std::string::npos);
  EXPECT_EQ(read_file(tree / "vantor-ftb-engine.jar"), text(game::ftb::built_in_engine_jar()));
  EXPECT_EQ(read_file(tree / ("lib/gson-" VANTOR_GSON_VERSION ".jar")),
            text(game::ftb::built_in_gson_jar()));

  // The archive's own script rebuilds the engine byte for byte with this machine's JDK.
  Shell rebuild =
      shell("cd " + q(tree) + " && " VANTOR_PYTHON_EXE " -B build.py --javac " VANTOR_JAVAC_EXE);
  ASSERT_EQ(rebuild.status, 0) << rebuild.output;
  // The rebuilt jar goes into a build folder, so the shipped jar beside it is not what gets
  // compared here.
  EXPECT_EQ(read_file(tree / "build/vantor-ftb-engine.jar"),
            text(game::ftb::built_in_engine_jar()));

  // A second export to the same path is refused and leaves the file alone.
  Shell second = shell(std::string(VANTOR_EXE) + " --export-ftb-engine-source " + q(archive));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.output, "Error: Create source archive " + archive.string() +
                               " (must not already exist)\n\nCaused by:\n    File exists (os "
                               "error 17)\n");
  EXPECT_EQ(read_file(archive), built_in);
}

TEST(FtbSourceExport, RefusesLinksAndDeletesAPartialFile) {
  TempDir dir;
  // The link's target does not exist. A create that followed links would make target.zip, so its
  // absence is checked along with the error.
  fs::create_symlink(dir / "target.zip", dir / "dangling.zip");
  auto linked = game::ftb::export_ftb_engine_source(dir / "dangling.zip");
  ASSERT_FALSE(linked);
  EXPECT_EQ(
      linked.error().short_text(),
      "Create source archive " + (dir / "dangling.zip").string() + " (must not already exist)");
  EXPECT_FALSE(fs::exists(dir / "target.zip"));

  // The first fault strikes while writing, the second when the file is synced. Both passes use the
  // same path, and an export refuses an existing file, so the second also depends on the first
  // having cleaned up.
  for (auto point : {platform::FaultPoint::Write, platform::FaultPoint::FsyncFile}) {
    platform::faults::Scope scope;
    platform::faults::inject(point, ENOSPC);
    auto r = game::ftb::export_ftb_engine_source(dir / "partial.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(),
              "Write complete FTB engine source archive: No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(dir / "partial.zip"));
  }
}

TEST(FtbEngineBlocks, ASecondBuildGivesTheSameBytes) {
  TempDir out;
  Shell build =
      shell(VANTOR_PYTHON_EXE " -B " VANTOR_FTB_ENGINE_SOURCE_DIR
                              "/make_blocks.py --javac " VANTOR_JAVAC_EXE " --gson " VANTOR_GSON_JAR
                              " --gson-version " VANTOR_GSON_VERSION " --out-dir " +
            q(out.path()));
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_EQ(read_file(out / "vantor-ftb-engine.jar"), text(game::ftb::built_in_engine_jar()));
  EXPECT_EQ(read_file(out / "gson.jar"), text(game::ftb::built_in_gson_jar()));
  EXPECT_EQ(read_file(out / "vantor-ftb-engine-source.zip"),
            text(game::ftb::built_in_engine_source_archive()));
  EXPECT_EQ(read_file(VANTOR_GSON_JAR), text(game::ftb::built_in_gson_jar()));

  // Stored entries, sorted by name, each rw-r--r-- and dated 1980-01-01 00:00.
  const fs::path jar = out / "vantor-ftb-engine.jar";
  // The check fails at the first name out of order, and LC_ALL=C makes it compare bytes whatever
  // the machine's locale.
  Shell sorted = shell("unzip -Z1 " + q(jar) + " | LC_ALL=C sort -c");
  EXPECT_EQ(sorted.status, 0) << sorted.output;
  // Prints two numbers: how many entries there are, and how many zipinfo lines show the wanted
  // mode, storage and date.
  Shell count = shell("unzip -Z1 " + q(jar) + " | wc -l; zipinfo " + q(jar) +
                      " | grep -c '^-rw-r--r--  2.0 unx .* b- stor 80-Jan-01 00:00 '");
  ASSERT_NE(count.output.find('\n'), std::string::npos);
  std::string entries = count.output.substr(0, count.output.find('\n'));
  // Equal numbers mean that no entry deviates; with three entries the output would be "3\n3\n".
  EXPECT_EQ(count.output, entries + "\n" + entries + "\n");
  EXPECT_GE(std::stoi(entries), 2);
}

}  // namespace
}  // namespace vantor::test::ftb
