/*
 * Runs the probe's manifest and import commands on packages picked from outside the game directory
 * and compares output and exit code. The commands sit in one table and the imports act on one
 * instance, so a row may rely on what an earlier row installed. The disk is checked once, after
 * the last row.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "files_support.h"
#include "support/probe_run.h"

namespace vantor::game::norvale_content {
namespace {

using vantor::test::run_probe;

TEST(NorvaleContentFilesProbe, ManifestAndImport) {
  test_support::CompanionGame g;
  g.mark_companion();
  // API 0.1 is the point of this package: plain manifest prints it, while --validate and import
  // refuse it. The line break in its description comes out as a space, which keeps one field to a
  // line.
  const std::string mod =
      g.dir
          .write(
              "picked/a.nvmod",
              vantor::test::make_zip({{"norvale-mod.toml",
                                       "[mod]\nid = \"alpha\"\nname = \"Alpha\"\nversion = "
                                       "\"1.2\"\ndescription = \"Two\\nlines\"\napi = \"0.1\"\n"}}))
          .string();
  const std::string pack =
      g.dir
          .write("picked/p.zip",
                 vantor::test::make_zip({{"pack.mcmeta", R"({"pack":{"description":"Pack"}})"}}))
          .string();
  const std::string first =
      g.dir.write("picked/first.nvmod", vantor::test::make_zip(test_support::mod_package("beta")))
          .string();
  const std::string second =
      g.dir.write("picked/second.nvmod", vantor::test::make_zip(test_support::mod_package("beta")))
          .string();
  struct Case {
    std::string args;
    std::string out;
    int status;
  };
  const std::string data = " --data-dir " + g.data().string() + " --instance 7";
  // Rows must keep their order. The second import of p.zip fails because the first put it there,
  // and second.nvmod fails because first.nvmod already installed id beta, although the file names
  // differ.
  const Case cases[] = {
      {"norvale content manifest " + mod + " --kind mod",
       "id: alpha\nname: Alpha\nversion: 1.2\ndescription: Two lines\n", 0},
      {"norvale content manifest " + mod + " --kind mod --validate",
       "error: This Norvale mod requires an unsupported API\n", 1},
      {"norvale content manifest " + pack + " --kind resourcepack",
       "id: \nname: \nversion: \ndescription: Pack\n", 0},
      {"norvale content import" + data + " --kind resourcepack " + pack, "1\n", 0},
      {"norvale content import" + data + " --kind resourcepack " + pack,
       "error: Content already exists: p.zip\n", 1},
      {"norvale content import" + data + " --kind mod " + mod,
       "error: This Norvale mod requires an unsupported API\n", 1},
      {"norvale content import" + data + " --kind mod " + first, "1\n", 0},
      {"norvale content import" + data + " --kind mod " + second,
       "error: A mod with id beta is already installed\n", 1},
  };
  for (const auto& c : cases) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.out, c.out) << c.args;
    // run.status is a wait status, not an exit code: on Linux an exit with 1 is held as 256, so
    // the code is extracted before comparing.
    EXPECT_EQ(WEXITSTATUS(run.status), c.status) << c.args;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(g.in_game("resourcepacks/p.zip")));
  EXPECT_TRUE(std::filesystem::is_regular_file(g.in_game("norvale-mods/first.nvmod")));
  EXPECT_FALSE(std::filesystem::exists(g.in_game("norvale-mods/second.nvmod")));
}

}  // namespace
}  // namespace vantor::game::norvale_content
