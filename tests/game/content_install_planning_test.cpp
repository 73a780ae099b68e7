/*
 * Checks how a selection of versions becomes an install plan, or the exact refusal text. A test
 * publishes projects in a fake catalogue, puts files and index entries into the instance where
 * needed, and then runs the planner through the fixture. The planner sees three things together:
 * the dependency data, the files in the instance folder and the index saved beside them.
 * Publishing comes first, since selections and dependencies refer to projects by id. The last test
 * covers updates, which are first searched for and then planned from the offers found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_changes_support.h"
#include "game/content_install/index.h"
#include "game/content_install/install_planning.h"
#include "game/content_install/plan_dependencies.h"
#include "game/modpack/instance_provider.h"

namespace vantor::game::content_install {
namespace {

using test::error_text;
using test::PublishedVersion;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PlanningTest : public test::ContentChangesTest {
 protected:
  // Builds one dependency as a JSON object; callers add the square brackets and commas. Without a
  // version the version_id key is left out, so the dependency names just a project and the planner
  // has to choose the version. Nothing is escaped, so the arguments must not contain quotes.
  std::string dep(const std::string& type, const std::string& project,
                  const std::string& version = "") {
    std::string out = R"({"dependency_type":")" + type + R"(","project_id":")" + project + "\"";
    if (!version.empty()) out += R"(,"version_id":")" + version + "\"";
    return out + "}";
  }
  // Passes the versions on in the order of ids and returns the planner's result unchecked, so the
  // same helper serves accepted and refused selections. The optional flag decides whether optional
  // dependencies join the plan.
  Result<ContentInstallPlan> plan(std::vector<std::string> ids, bool optional = false,
                                  ContentKind kind = ContentKind::Mod) {
    std::vector<modrinth::Version> versions;
    for (const auto& id : ids) versions.push_back(version_of(id));
    return check_version_selection(client, data_dir, kInstance, kind, profile, versions, optional);
  }
  // Gives rows such as "BBBB:bv2 dep" in plan order, so comparing them with ElementsAre checks the
  // install order as well as the contents.
  static std::vector<std::string> rows(const ContentInstallPlan& p) {
    std::vector<std::string> out;
    for (const auto& item : p.items)
      out.push_back(item.project.id + ":" + item.version.id + (item.is_dependency ? " dep" : ""));
    return out;
  }
};

TEST_F(PlanningTest, DependenciesComeFirstAndCyclesResolveOnce) {
  // av1 needs BBBB and bv2 needs AAAA back. The way back ends at the av1 already selected, so each
  // project gets one row, and av1 stays a selected item without the dep mark.
  publish("AAAA", "Alpha",
          {{"av1", "AAAA", "alpha.jar", "alpha", "1.0", "release",
            "[" + dep("required", "BBBB") + "]"}});
  publish("BBBB", "Beta Lib",
          {{"bv2", "BBBB", "beta-2.jar", "beta2", "2.0", "release",
            "[" + dep("required", "AAAA") + "]"}});
  auto result = plan({"av1"});
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_THAT(rows(*result), ElementsAre("BBBB:bv2 dep", "AAAA:av1"));
  EXPECT_EQ(result->instance_id, kInstance);
}

TEST_F(PlanningTest, RefusalsOfTheGraph) {
  publish(
      "LLLL", "Library",
      {{"lv2", "LLLL", "lib-2.jar", "lib2", "2.0"}, {"lv1", "LLLL", "lib-1.jar", "lib1", "1.0"}});
  publish("AAAA", "Alpha",
          {{"av1", "AAAA", "alpha.jar", "alpha", "1.0", "release",
            "[" + dep("required", "LLLL", "lv1") + "]"}});
  publish("CCCC", "Gamma",
          {{"cv1", "CCCC", "gamma.jar", "gamma", "1.0", "release",
            "[" + dep("required", "LLLL", "lv2") + "]"}});
  publish("DDDD", "Delta",
          {{"dv1", "DDDD", "delta.jar", "delta", "1.0", "release",
            "[" + dep("incompatible", "AAAA") + "]"}});
  publish("EEEE", "Epsilon",
          {{"ev1", "EEEE", "eps.jar", "eps", "1.0", "release",
            R"([{"dependency_type":"required","file_name":"x.jar"}])"}});
  publish("FFFF", "Phi",
          {{"fv1", "FFFF", "phi.jar", "phi", "1.0", "release",
            R"([{"dependency_type":"weird","project_id":"AAAA"}])"}});
  // Named like the launcher's own temporaries, a file would be hidden once installed.
  publish("RSVD", "Reserved", {{"rv1", "RSVD", ".vantor-content-x.jar", "rsvd", "1.0"}});
  publish("GGGG", "Gee",
          {{"gv1", "GGGG", "gee.jar", "gee", "1.0", "release",
            "[" + dep("required", "RSVD") + "]"}});
  // Each of the two is fine alone; together they pin lv1 and lv2 of the same library, and the
  // planner refuses instead of picking one.
  EXPECT_EQ(error_text(plan({"av1", "cv1"})),
            "Conflicting required versions of project LLLL: lv1 and lv2");
  // Only dv1 declares the conflict; av1 says nothing about DDDD. A declaration from one side is
  // enough.
  EXPECT_EQ(error_text(plan({"dv1", "av1"})),
            "Selected content conflicts with project AAAA version av1");
  EXPECT_EQ(
      error_text(plan({"ev1"})),
      "A required dependency is only identified by filename; cannot safely resolve \"x.jar\"");
  // An unknown type is refused, not skipped, even though the project it names exists.
  EXPECT_EQ(error_text(plan({"fv1"})), "Unknown dependency type: \"weird\"");
  EXPECT_EQ(error_text(plan({"rv1"})), "Reserved content file name");
  // gv1 itself has an ordinary name; the refusal comes from the dependency it pulls in, so the
  // name rule holds for dependencies as well as for direct selections.
  EXPECT_EQ(error_text(plan({"gv1"})), "Reserved content file name");
  EXPECT_EQ(error_text(plan({"lv1", "lv2"})), "Select only one version per project");
  EXPECT_EQ(error_text(plan({})), "Select between 1 and 64 projects");
}

TEST_F(PlanningTest, OptionalDependenciesWarnOrJoinAndBetaOnlyDependenciesWarn) {
  // BETA has no release at all, so the planner settles for the beta bb2 over the alpha bb1 and
  // warns about it instead of refusing.
  publish("BETA", "Beta Only",
          {{"bb2", "BETA", "b2.jar", "b2", "2.0-pre", "beta"},
           {"bb1", "BETA", "b1.jar", "b1", "1.0-alpha", "alpha"}});
  publish("OPTL", "Optional", {{"ov1", "OPTL", "o.jar", "o", "1.0"}});
  publish("AAAA", "Alpha",
          {{"av1", "AAAA", "alpha.jar", "alpha", "1.0", "release",
            "[" + dep("optional", "OPTL") + "," + dep("required", "BETA") + "]"}});
  auto without = plan({"av1"});
  ASSERT_TRUE(without) << without.error().full_text();
  EXPECT_THAT(rows(*without), ElementsAre("BETA:bb2 dep", "AAAA:av1"));
  // The warnings follow the order in which av1 lists its dependencies. The skipped project is
  // named by its id, the one that was planned by its title.
  EXPECT_THAT(
      without->warnings,
      ElementsAre("Optional dependency \"OPTL\" is not selected",
                  "Required dependency \"Beta Only\" uses a \"beta\" version (\"2.0-pre\")"));
  auto with = plan({"av1"}, true);
  ASSERT_TRUE(with) << with.error().full_text();
  // Dependencies keep the order av1 lists them in, OPTL before BETA, and the selected version
  // comes last.
  EXPECT_THAT(rows(*with), ElementsAre("OPTL:ov1 dep", "BETA:bb2 dep", "AAAA:av1"));
}

TEST_F(PlanningTest, InstalledFilesSatisfyBlockOrGetReplaced) {
  publish(
      "LLLL", "Library",
      {{"lv2", "LLLL", "lib-2.jar", "lib2", "2.0"}, {"lv1", "LLLL", "lib-1.jar", "lib1", "1.0"}});
  publish("AAAA", "Alpha",
          {{"av1", "AAAA", "alpha.jar", "alpha", "1.0", "release",
            "[" + dep("required", "LLLL", "lv2") + "]"}});
  // The fitting version lies unmanaged in the folder: satisfied, not planned.
  dir.write("instances/1/game/mods/lib-2.jar", "lib2");
  auto satisfied = plan({"av1"});
  ASSERT_TRUE(satisfied) << satisfied.error().full_text();
  EXPECT_THAT(rows(*satisfied), ElementsAre("AAAA:av1"));
  // Another version unmanaged: refused.
  std::filesystem::remove(mods() / "lib-2.jar");
  // No index has been saved yet, so the version lv1 named in the refusal has to be worked out from
  // the file itself.
  dir.write("instances/1/game/mods/lib-1.jar", "lib1");
  EXPECT_EQ(error_text(plan({"av1"})),
            "\"Library\" already exists as an unmanaged Mods file (version lv1). Remove or manage "
            "that file explicitly before replacing it");
  // The same file managed: planned, it replaces the old one.
  ContentIndex index;
  InstalledContent entry;
  entry.filename = "lib-1.jar";
  entry.project_id = "LLLL";
  entry.version_id = "lv1";
  entry.title = "Library";
  entry.version_number = "1.0";
  // The digest of the bytes written to lib-1.jar above, so the entry describes the file that still
  // lies in the folder.
  entry.sha512 = test::sha_hex("lib1", download::DigestKind::Sha512);
  index.entries.push_back(entry);
  ASSERT_TRUE(save_content_index(storage(), index));
  auto replaced = plan({"av1"});
  ASSERT_TRUE(replaced) << replaced.error().full_text();
  EXPECT_THAT(rows(*replaced), ElementsAre("LLLL:lv2 dep", "AAAA:av1"));
}

TEST_F(PlanningTest, ServerOnlyAndIncompatibleSelections) {
  // Added by hand to give the project its "unsupported" value, and entered in projects_added
  // before publish is called with the same id.
  fake.add_project(test::project_json("SRVR", "Server Tool", "mod", "unsupported"));
  projects_added.insert("SRVR");
  publish("SRVR", "Server Tool", {{"sv1", "SRVR", "srv.jar", "srv", "1.0"}});
  EXPECT_EQ(
      error_text(plan({"sv1"})),
      "\"Server Tool\" is explicitly server-only and cannot be installed into a client instance");
  publish("QQQQ", "Quilted", {{"qv1", "QQQQ", "q.jar", "q", "1.0", "release", "[]", {"quilt"}}});
  EXPECT_EQ(error_text(plan({"qv1"})),
            "Selected version is incompatible with this Minecraft version or loader");
  publish("PACK", "Pack",
          {{"pv1", "PACK", "pack.zip", "pack", "1.0", "release", "[]", {"minecraft"}}},
          "resourcepack");
  // The same version is refused as a mod and accepted below as a resource pack, so whether its
  // "minecraft" loader fits depends on the kind asked for.
  EXPECT_EQ(error_text(plan({"pv1"})),
            "Selected version is incompatible with this Minecraft version or loader");
  auto pack = plan({"pv1"}, false, ContentKind::ResourcePack);
  EXPECT_TRUE(pack) << pack.error().full_text();
}

TEST_F(PlanningTest, APlanHoldsAtMostFourGiB) {
  for (const std::string project : {"GGGG", "HHHH"}) {
    PublishedVersion big{project + "v1", project, project + ".jar", project};
    // Only the declared size is large; the content is the four letters of the project id. Planning
    // adds up declared sizes, so no gigabytes have to exist.
    big.size = kMaxContentFileBytes;
    publish(project, project, {big});
  }
  publish("IIII", "One byte", {{"IIIIv1", "IIII", "i.jar", "i"}});
  // Two files of 2 GiB make exactly 4 GiB, which is still accepted. The third project adds the
  // single byte that goes over the limit.
  auto exact = plan({"GGGGv1", "HHHHv1"});
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(error_text(plan({"GGGGv1", "HHHHv1", "IIIIv1"})),
            "Installation exceeds the 4 GiB transaction limit");
}

TEST_F(PlanningTest, CompanionAndFtbInstancesAreGated) {
  publish("PACK", "Pack",
          {{"pv1", "PACK", "pack.zip", "pack", "1.0", "release", "[]", {"minecraft"}}},
          "resourcepack");
  // The presence of this file is what turns the instance into a Norvale one; its content is an
  // empty object. Mods are then refused for their kind, and this pack for the Minecraft version it
  // supports.
  dir.write("instances/1/norvale-instance.json", "{}");
  EXPECT_EQ(error_text(plan({"pv1"})), "Modrinth can only install resource packs in Norvale");
  EXPECT_EQ(error_text(plan({"pv1"}, false, ContentKind::ResourcePack)),
            "Norvale resource packs must support Minecraft 26.3");
  // Removed first, so that the next refusal comes from the FTB provider and not from the Norvale
  // rules.
  std::filesystem::remove(storage() / "norvale-instance.json");
  ASSERT_TRUE(modpack::publish_instance_provider(data_dir, kInstance,
                                                 launcher_state::InstanceProvider::Ftb));
  EXPECT_EQ(error_text(plan({"pv1"}, false, ContentKind::ResourcePack)),
            "Modrinth integration is unavailable for FTB instances");
}

TEST_F(PlanningTest, UpdatesOfferNewerReleasesOfUnchangedManagedFiles) {
  publish("AAAA", "Alpha",
          {{"av3", "AAAA", "alpha-3.jar", "a3", "3.0-beta", "beta"},
           {"av2", "AAAA", "alpha-2.jar", "a2", "2.0"},
           {"av1", "AAAA", "alpha-1.jar", "a1", "1.0"}});
  publish("EDIT", "Edited",
          {{"ev2", "EDIT", "edit-2.jar", "e2", "2.0"}, {"ev1", "EDIT", "edit-1.jar", "e1", "1.0"}});
  // The index below records this file as alpha-1.jar, without the suffix; the search has to find
  // it under its disabled name.
  dir.write("instances/1/game/mods/alpha-1.jar.disabled", "a1");
  dir.write("instances/1/game/mods/edit-1.jar", "changed since install");
  ContentIndex index;
  for (auto [file, project, version, bytes] : {std::tuple{"alpha-1.jar", "AAAA", "av1", "a1"},
                                               std::tuple{"edit-1.jar", "EDIT", "ev1", "e1"}}) {
    InstalledContent entry;
    entry.filename = file;
    entry.project_id = project;
    entry.version_id = version;
    entry.title = project;
    entry.version_number = "1.0";
    // The digest of the bytes as installed. For alpha-1.jar it matches the file on disk; for
    // edit-1.jar it does not, as that file was overwritten above.
    entry.sha512 = test::sha_hex(bytes, download::DigestKind::Sha512);
    index.entries.push_back(entry);
  }
  ASSERT_TRUE(save_content_index(storage(), index));
  auto updates = find_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod);
  ASSERT_TRUE(updates) << updates.error().full_text();
  // Only AAAA is offered. ev2 is newer than ev1, but the edited file no longer matches its record,
  // and an update would discard the user's changes.
  ASSERT_EQ(updates->size(), 1u);
  // av3 has the higher number but is a beta, so the newest release is offered.
  EXPECT_EQ((*updates)[0].candidate.id, "av2");
  // The saved entry never had enabled set; the offer reflects the .disabled name in the folder.
  EXPECT_FALSE((*updates)[0].entry.enabled);

  auto planned =
      plan_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod, *updates);
  ASSERT_TRUE(planned) << planned.error().full_text();
  EXPECT_THAT(rows(*planned), ElementsAre("AAAA:av2"));

  auto stale = *updates;
  // An offer carries the entry it was made for. This one says av0 while the index holds av1, so it
  // is refused: an old offer must not replace a file that has changed since the search.
  stale[0].entry.version_id = "av0";
  EXPECT_EQ(error_text(plan_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod,
                                            stale)),
            "Update receipt changed; refresh available updates");
  // An empty list is an error, not an empty plan, just as for a selection of versions.
  EXPECT_EQ(
      error_text(plan_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod, {})),
      "Select between 1 and 64 updates");
}

}  // namespace
}  // namespace vantor::game::content_install
