#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

using vantor::test::ProbeRun;
using vantor::test::run_probe;

TEST(RecordProbe, PrintsTheWrittenFormOrTheError) {
  vantor::test::TempDir dir;
  auto profile = dir.write("p.json", R"({ "inheritsFrom": "1.20.1", "x": 1 })");
  ProbeRun compact = run_probe("record OverlayProfile " + profile.string());
  EXPECT_EQ(compact.status, 0);
  EXPECT_EQ(compact.out,
            R"({"id":null,"inheritsFrom":"1.20.1","mainClass":null,"arguments":{"jvm":[],)"
            R"("game":[]},"libraries":[],"_vantorRuntimeArtifacts":[]})"
            "\n");

  ProbeRun pretty =
      run_probe("record --pretty 'LoaderBuild[]' " +
            dir.write("b.json", R"([{"version":"1","stable":true,"recommended":false}])").string());
  EXPECT_EQ(pretty.out,
            "[\n  {\n    \"version\": \"1\",\n    \"stable\": true,\n    \"recommended\": false\n"
            "  }\n]\n");

  ProbeRun failed = run_probe("record Manifest " + dir.write("m.json", R"({"extra":1})").string());
  EXPECT_NE(failed.status, 0);
  EXPECT_THAT(failed.out, HasSubstr("error: Cannot read "));
  EXPECT_THAT(failed.out, HasSubstr("unknown field `extra`, expected one of `schema`"));

  EXPECT_NE(run_probe("record NoSuchType " + profile.string()).status, 0);
}

}  // namespace
