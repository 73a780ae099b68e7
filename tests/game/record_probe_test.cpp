#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

struct ProbeRun {
  std::string out;
  int status = 0;
};

ProbeRun probe(const std::string& args) {
  std::string cmd = std::string(VANTOR_PROBE_EXE) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ProbeRun run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  run.status = pclose(p);
  return run;
}

TEST(RecordProbe, PrintsTheWrittenFormOrTheError) {
  vantor::test::TempDir dir;
  auto profile = dir.write("p.json", R"({ "inheritsFrom": "1.20.1", "x": 1 })");
  ProbeRun compact = probe("record OverlayProfile " + profile.string());
  EXPECT_EQ(compact.status, 0);
  EXPECT_EQ(compact.out,
            R"({"id":null,"inheritsFrom":"1.20.1","mainClass":null,"arguments":{"jvm":[],)"
            R"("game":[]},"libraries":[],"_vantorRuntimeArtifacts":[]})"
            "\n");

  ProbeRun pretty =
      probe("record --pretty 'LoaderBuild[]' " +
            dir.write("b.json", R"([{"version":"1","stable":true,"recommended":false}])").string());
  EXPECT_EQ(pretty.out,
            "[\n  {\n    \"version\": \"1\",\n    \"stable\": true,\n    \"recommended\": false\n"
            "  }\n]\n");

  ProbeRun failed = probe("record Manifest " + dir.write("m.json", R"({"extra":1})").string());
  EXPECT_NE(failed.status, 0);
  EXPECT_THAT(failed.out, HasSubstr("error: Cannot read "));
  EXPECT_THAT(failed.out, HasSubstr("unknown field `extra`, expected one of `schema`"));

  EXPECT_NE(probe("record NoSuchType " + profile.string()).status, 0);
}

}  // namespace
