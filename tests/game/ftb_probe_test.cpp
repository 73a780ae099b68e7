// vantor-probe ftb-engine, from the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "ftb_test_support.h"
#include "test_paths.h"
#include "ftb_test_paths.h"

namespace vantor::test::ftb {
namespace {

// Runs the probe's ftb-engine command through a shell and compares exit code and output. The
// helper merges stderr into stdout, so results and errors are checked alike, and it reports -1
// when the command did not exit normally. Arguments reach the shell as text, which is why the
// tests put the manifest path in single quotes.
std::pair<int, std::string> probe(const std::string& args) {
  FILE* p = popen((std::string(VANTOR_PROBE_EXE) + " ftb-engine " + args + " 2>&1").c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(FtbProbe, PrintsTheCompactResultOrTheError) {
  TempDir dir;
  auto good =
      dir.write("good.json", R"({"status":"success","id":3,"parent":4,"name":"v","targets":[)"
                             R"({"type":"game","name":"minecraft","version":"1.21"}],"files":[]})");
  auto r = probe("'" + good.string() + "' --java " VANTOR_JAVA_EXE);
  EXPECT_EQ(r.first, 0) << r.second;
  // The whole line is compared, so key order counts: the target goes in as type, name, version and
  // comes out as name, version, type. Without specs in the manifest, both memory figures are 0.
  EXPECT_EQ(r.second,
            R"({"id":3,"parent":4,"name":"v","targets":[{"name":"minecraft","version":"1.21",)"
            R"("type":"game"}],"files":[],"blocked":[],"server_only_skipped":0,)"
            R"("recommended_memory_mb":0,"minimum_memory_mb":0})"
            "\n");
  // A good status but no identifiers: the engine exits with 2, while the probe itself exits with
  // 1.
  auto bad = dir.write("bad.json", R"({"status":"success"})");
  r = probe("'" + bad.string() + "' --java " VANTOR_JAVA_EXE);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second,
            "error: FTB Java manifest engine failed (exit code: 2): FTB manifest engine: Invalid "
            "FTB pack/version identity\n");
}

TEST(FtbProbe, SearchingForJavaNeedsADataDirectory) {
  TempDir dir;
  auto good = dir.write("good.json", R"({"status":"success"})");
  // Without one, the search would write into whatever folder the probe runs in.
  ScopedEnv none("VANTOR_DATA_DIR", nullptr);
  auto r = probe("'" + good.string() + "'");
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second,
            "error: ftb-engine needs a data directory: set VANTOR_DATA_DIR or give --java\n");
}

TEST(FtbProbe, AFifoAsTheManifestIsRefusedAtOnce) {
  TempDir dir;
  const auto fifo = dir / "manifest.json";
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
  // probe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto r = probe("'" + fifo.string() + "' --java " VANTOR_JAVA_EXE);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second, "error: Not a regular file\n");
}

}  // namespace
}  // namespace vantor::test::ftb
