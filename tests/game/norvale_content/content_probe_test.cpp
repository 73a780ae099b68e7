/*
 * Drives the probe's content commands through the life of one resource pack: list, disable, enable
 * and remove. Each step works on the file name that the step before it left, so their order
 * matters. The checks compare the exit status, the exact text printed and, at the end, the disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content_fixture.h"
#include "support/probe_run.h"

namespace vantor::game {
namespace {

namespace fs = std::filesystem;

TEST(NorvaleContentProbe, ListsAndChangesAnInstancesContent) {
  test::NorvaleInstance at;
  at.resource_pack("resourcepacks/x.zip", "x");
  // The entry ties the pack's path to project xp, and the index written next gives xp the icon
  // that the listing prints as its last field.
  at.put("mod-browser.json", R"({"entries":[{"file":"resourcepacks/x.zip","project":"xp"}]})");
  at.put("mod-browser/norvale-index.json",
         R"({"projects":[{"id":"xp","icon":"https://cdn.example/x.png"}]})");
  const std::string target =
      "--data-dir " + at.data_dir().string() + " --instance 7 --kind resourcepack";
  const std::string zip = (at.game() / "resourcepacks/x.zip").string();

  auto listed = test::run_probe("norvale content list " + target);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(listed.out, "true\tx.zip\tx.zip\t\thttps://cdn.example/x.png\n");

  auto disabled = test::run_probe("norvale content disable " + target + " " + zip);
  EXPECT_EQ(disabled.status, 0) << disabled.out;
  EXPECT_EQ(test::probe_output("norvale content list " + target),
            "false\tx.zip.disabled\tx.zip.disabled\t\thttps://cdn.example/x.png\n");
  // The same disabled path is given twice and the command is refused. The single enable after it
  // succeeds, so the refusal left the file under its .disabled name.
  auto again = test::run_probe("norvale content enable " + target + " " + zip + ".disabled " + zip +
                               ".disabled");
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(again.out, "error: Duplicate content selection\n");
  EXPECT_EQ(test::run_probe("norvale content enable " + target + " " + zip + ".disabled").status,
            0);

  EXPECT_EQ(test::run_probe("norvale content remove " + target + " " + zip).status, 0);
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(test::probe_output("norvale content list " + target), "");
}

}  // namespace
}  // namespace vantor::game
