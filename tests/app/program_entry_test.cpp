#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace {

struct Run {
  int status;
  std::string output;
};

Run run(const std::string& args) {
  std::string cmd = std::string("cd '") + std::filesystem::temp_directory_path().string() +
                    "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " VANTOR_EXE " " +
                    args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ProgramEntry, ExportOptionUsageAndUnknownArguments) {
  vantor::test::TempDir dir;
  const std::string usage = "Error: Usage: vantor --export-ftb-engine-source <new-archive.zip>\n";
  const std::string unknown = "Error: Unknown launcher argument\n";
  struct Case {
    std::string args, output;
  };
  const Case cases[] = {
      {"--export-ftb-engine-source", usage},
      {"--export-ftb-engine-source '" + (dir / "a").string() + "' '" + (dir / "b").string() + "'",
       usage},
      {"--EXPORT-FTB-ENGINE-SOURCE x", unknown},
      {"--bogus", unknown},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.output, c.output) << c.args;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProgramEntry, NoDisplayIsReportedNotAborted) {
  auto r = run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Could not open the launcher: "), std::string::npos) << r.output;
}

}  // namespace
