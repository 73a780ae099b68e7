#include "game/norvale_content/registry_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files_support.h"
#include "game/norvale_catalog/install_fixture.h"
#include "game/norvale_catalog/shader.h"
#include "game/norvale_content/receipts.h"
#include "support/probe_run.h"

namespace vantor::game::norvale_content {
namespace {

namespace fs = std::filesystem;
using norvale_catalog::testing::error_of;
using norvale_catalog::testing::kInstance;
using norvale_catalog::testing::shader_package;
using ::testing::ElementsAre;

// A companion instance with catalog mods (`sky` has an update, `quiet` none, `broken` makes
// the tool fail), a native mod `cave` the user switched off, and the catalog shader `glow`
// installed at 1.0 while the catalog has 2.0.
class NorvaleRegistryUpdate : public ::testing::Test,
                              public norvale_catalog::testing::CompanionCatalogWorld {
 protected:
  // The raw strings pass through fmt::format, so doubled braces become single ones and {} takes
  // the path of the mod list. The scripted arguments are only the leading ones; real runs add
  // --check and --instance after them.
  NorvaleRegistryUpdate() {
    // The tool switches every native mod back on when it updates, as a careless one might.
    publish_tool(
        fmt::format(R"([{{"args":["mods","update","broken"],"exit":3}},)"
                    R"({{"args":["mods","update","quiet"]}},)"
                    R"({{"args":["mods","update","sky"],"steps":[)"
                    R"({{"write":{{"path":"{}","text":"mod.sky:true\nmod.cave:true\n"}}}},)"
                    R"({{"stdout":"sky 1.0 -> 1.1\n"}}]}}])",
                    mods_list_path().native()));
    for (std::string_view id : {"sky", "quiet", "broken"})
      write_game(fmt::format("norvale-mods/{}.nvmod", id),
                 test::make_zip(test_support::mod_package(id)));
    write_game(
        "norvale-native-mods/cave.nvnmod",
        test::make_zip({{"norvale-native.json", R"({"id":"cave","name":"Cave","version":"1"})"}}));
    write_game("norvale-mods.txt", std::string(kModsList));
    serve({project(
        "glow", "shaderpack", "Glow",
        {{"2.0", "glow-2.zip", shader_package("2")}, {"1.0", "glow-1.zip", shader_package("1")}})});
  }

  // cave comes first on purpose: a rewrite moves the disabled line to the end, so the order alone
  // shows whether the list was written again.
  static constexpr std::string_view kModsList =
      "mod.cave:false\nmod.sky:true\nmod.quiet:true\nmod.broken:true\n";

  fs::path mods_list_path() const { return game_dir() / "norvale-mods.txt"; }
  void write_game(const std::string& rel, const std::string& bytes) {
    data.write("instances/7/game/" + rel, bytes);
  }

  // Installs glow 1.0, whose receipt the shader installer writes, then adds these entries.
  void receipts_with_shader(const std::vector<std::string>& entries) {
    const std::string raw = served();
    auto catalog = norvale_catalog::read_norvale_catalog(raw, norvale_catalog::testing::kWebSite);
    // A fatal assertion leaves only this helper; the test that called it carries on.
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(norvale_catalog::install_registry_shader(data.path(), kInstance,
                                                         (*catalog)->projects[0], "1.0", raw,
                                                         make_cancel_flag(), {}, setup.tool.test));
    std::string document = test::read_file(game_dir() / "mod-browser.json");
    // The last bracket closes the entries array. The shader's receipt already stands before it, so
    // each new entry can begin with a comma. The position is not moved on, so later entries land
    // in front of earlier ones: adding A and then B gives glow, B, A.
    const size_t end = document.rfind(']');
    for (const std::string& entry : entries) document.insert(end, "," + entry);
    write_game("mod-browser.json", document);
  }
  static std::string receipt(std::string_view project, std::string_view file) {
    return fmt::format(R"({{"source":"tool","project":"{}","file":"{}"}})", project, file);
  }

  Result<std::string> update(bool check_only) {
    return update_norvale_registry_content(data.path(), kInstance, check_only, make_cancel_flag(),
                                           {}, setup);
  }
  std::vector<std::string> shader_files() const {
    std::vector<std::string> names;
    // Directory order is unspecified, so comparing the names in sequence works because the tests
    // expect a single file.
    for (const auto& entry : fs::directory_iterator(game_dir() / "shaderpacks"))
      if (!entry.path().filename().native().starts_with("."))  // the listing's cache
        names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(NorvaleRegistryUpdate, WithoutReceiptsThereIsNothingButDisabledModsAreStillRewritten) {
  struct Case {
    bool check_only;
    std::string mods_list_after;
  };
  const Case cases[] = {
      {true, std::string(kModsList)},
      {false, "mod.sky:true\nmod.quiet:true\nmod.broken:true\nmod.cave:false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_only);
    // The second case must not start from what the first one left, so the list is restored each
    // time.
    write_game("norvale-mods.txt", std::string(kModsList));
    auto report = update(c.check_only);
    ASSERT_TRUE(report) << error_of(report);
    EXPECT_EQ(*report, std::string(kNoRegistryContent) + "\n");
    EXPECT_EQ(test::read_file(mods_list_path()), c.mods_list_after);
  }
  // The tool was started in neither case, so the rewritten list is the launcher's own work.
  EXPECT_TRUE(runs().empty());
}

TEST_F(NorvaleRegistryUpdate, CheckingRunsTheToolWithCheckAndChangesNothing) {
  receipts_with_shader({
      receipt("sky", "norvale-mods/sky.nvmod"),
      receipt("sky", "norvale-mods/sky.nvmod"),            // the same candidate again
      receipt("cave", "norvale-native-mods/cave.nvnmod"),  // switched off by the user
      receipt("sky-2", "norvale-mods/sky.nvmod"),          // no catalog id
      receipt("gone", "norvale-mods/gone.nvmod"),          // no such file
  });
  const std::string receipts_before = test::read_file(game_dir() / "mod-browser.json");
  auto report = update(true);
  ASSERT_TRUE(report) << error_of(report);
  // Sorted by project: the shader line, then the tool's output as it wrote it, then the note.
  EXPECT_EQ(*report,
            "Glow: 1.0 → 2.0\nsky 1.0 -> 1.1\n" + std::string(kSkippedRegistryContent) + "\n");
  // The two equal receipts for sky lead to a single run.
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_THAT(runs()[0].args,
              ElementsAre("mods", "update", "sky", "--check", "--instance", "norvale"));
  // The stand-in wrote the mod list itself; nothing of the launcher's rewrote it after.
  EXPECT_EQ(test::read_file(mods_list_path()), "mod.sky:true\nmod.cave:true\n");
  EXPECT_THAT(shader_files(), ElementsAre("glow-1.zip"));
  EXPECT_EQ(test::read_file(game_dir() / "mod-browser.json"), receipts_before);
}

TEST_F(NorvaleRegistryUpdate, UpdatingKeepsTheUsersDisabledNativeModsDisabled) {
  receipts_with_shader(
      {receipt("sky", "norvale-mods/sky.nvmod"), receipt("quiet", "norvale-mods/quiet.nvmod")});
  auto report = update(false);
  ASSERT_TRUE(report) << error_of(report);
  // The tool prints nothing for quiet, so it adds no line to the report.
  EXPECT_EQ(*report, "Glow: 1.0 → 2.0\nsky 1.0 -> 1.1\n");
  ASSERT_EQ(runs().size(), 2u);
  // Runs follow the order of the project names, so quiet comes before sky.
  EXPECT_THAT(runs()[0].args, ElementsAre("mods", "update", "quiet", "--instance", "norvale"));
  EXPECT_THAT(runs()[1].args, ElementsAre("mods", "update", "sky", "--instance", "norvale"));
  EXPECT_EQ(test::read_file(mods_list_path()), "mod.sky:true\nmod.cave:false\n");
  // The new package takes the place of the old one; glow-1.zip does not stay beside it.
  EXPECT_THAT(shader_files(), ElementsAre("glow-2.zip"));
}

TEST_F(NorvaleRegistryUpdate, QuietCandidatesAndFailures) {
  struct Case {
    std::string label;
    std::string document;  // mod-browser.json
    std::string result;    // the report, or the error
  };
  // These documents are written directly, without installing glow, so no shader line can appear.
  // In the last case one failing project turns the whole result into an error, with no partial
  // report for the others.
  const Case cases[] = {
      {"nothing to take", R"({"entries":[)" + receipt("quiet", "norvale-mods/quiet.nvmod") + "]}",
       std::string(kNoRegistryUpdates) + "\n"},
      {"entries not an array", R"({"entries":{}})", std::string(kInvalidRegistryReceiptEntries)},
      {"unsafe receipt file", R"({"entries":[)" + receipt("quiet", "../quiet.nvmod") + "]}",
       "Unsafe relative path: \"../quiet.nvmod\""},
      {"tool failure drops the report",
       R"({"entries":[)" + receipt("broken", "norvale-mods/broken.nvmod") + "," +
           receipt("quiet", "norvale-mods/quiet.nvmod") + "]}",
       std::string(norvale_bridge::kContentOperationFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_game("mod-browser.json", c.document);
    auto report = update(false);
    EXPECT_EQ(report ? *report : report.error().full_text(), c.result);
  }
}

TEST_F(NorvaleRegistryUpdate, TheProbePrintsTheReportAsItIs) {
  receipts_with_shader({receipt("sky", "norvale-mods/sky.nvmod")});
  const test::ProbeRun run =
      test::run_probe("norvale project update " + probe_options() + " --check");
  // The text ends with the report's own line break and the probe adds none.
  EXPECT_EQ(run.out, "Glow: 1.0 → 2.0\nsky 1.0 -> 1.1\n");
  // The exit status has a meaning only after a normal exit, so that is tested first; a process
  // ended by a signal fails here.
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_THAT(runs().back().args,
              ElementsAre("mods", "update", "sky", "--check", "--instance", "norvale"));
}

}  // namespace
}  // namespace vantor::game::norvale_content
