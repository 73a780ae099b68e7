/*
 * Checks that an installed pack's receipt turns into a link to its online release, or into one
 * specific refusal. Receipts are built as JSON text, written into a temporary data directory under
 * instance 7 and read back from there, first by calling the reader directly and then through the
 * probe command. Each result is flattened to one string, so a table row compares a whole link or a
 * whole error at once.
 */
#include "game/modpack/update/update_link.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

using launcher_state::InstanceProvider;

const std::string kHash(128, 'a');

// The origin is pasted in unquoted, so callers pass a JSON object or the word null; format and
// version land inside quotes and must already be escaped for JSON. The files are listed out of
// order, while the expected strings show them sorted.
std::string receipt(std::string_view format, std::string_view origin, std::string_view version) {
  return fmt::format(R"({{"schema": 1, "format": "{}", "origin": {}, "version": "{}", "files": [)"
                     R"({{"path": "mods/a.jar.disabled", "sha512": "{}", "size": 1}},)"
                     R"({{"path": "config/b.toml.disabled", "sha512": "{}", "size": 2}},)"
                     R"({{"path": "mods/c.jar", "sha512": "{}", "size": 3}}]}})",
                     format, origin, version, kHash, kHash, kHash);
}

std::string link_text(const Result<launcher_state::PackUpdateLink>& r) {
  if (!r) return "error: " + r.error().full_text();
  std::string paths;
  for (const auto& p : *r->installed_paths) paths += " " + p;
  return fmt::format("{} {} {} {}{}", r->project_id, r->version_id, r->installed_version,
                     launcher_state::instance_provider_name(r->provider), paths);
}

TEST(PackUpdateLink, ReadsTheOriginOrRefusesInOrder) {
  const std::string modrinth =
      R"({"provider": "modrinth", "project_id": "Pr_1", "version_id": "V-2"})";
  struct Row {
    std::string receipt;  // empty: none
    std::string expected;
  };
  // An empty version falls back to the release id, so the second row prints V-2 twice. Of the two
  // .disabled paths, mods/a.jar loses the suffix and config/b.toml keeps it.
  const Row rows[] = {
      {receipt("mrpack", modrinth, "1.4"),
       "Pr_1 V-2 1.4 modrinth config/b.toml.disabled mods/a.jar mods/c.jar"},
      {receipt("mrpack", modrinth, ""),
       "Pr_1 V-2 V-2 modrinth config/b.toml.disabled mods/a.jar mods/c.jar"},
      {receipt("ftb", R"({"provider": "ftb", "project_id": "79", "version_id": "11425"})", "2"),
       "79 11425 2 ftb config/b.toml.disabled mods/a.jar mods/c.jar"},
      {"", "error: This instance has no installed modpack receipt"},
      {receipt("mrpack", "null", "1"),
       "error: This instance is not linked to an online pack release"},
      {receipt("mrpack", R"({"provider": "ftb", "project_id": "1", "version_id": "2"})", "1"),
       "error: Pack receipt instance/provider mismatch"},
      {receipt("mrpack", R"({"provider": "modrinth", "project_id": "a/b", "version_id": "2"})",
               "1"),
       "error: Invalid Modrinth identifier"},
      {receipt("ftb", R"({"provider": "ftb", "project_id": "1", "version_id": ""})", "1"),
       "error: Invalid Modrinth identifier"},
      {receipt("mrpack",
               fmt::format(R"({{"provider": "modrinth", "project_id": "{}", "version_id": "v"}})",
                           std::string(129, 'p')),
               "1"),
       "error: Invalid Modrinth identifier"},
  };
  for (const Row& r : rows) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "instances/7");
    // The instance folder exists even with no receipt, so that row tests the missing file alone.
    if (!r.receipt.empty()) dir.write("instances/7/pack-receipt.json", r.receipt);
    auto link = read_pack_update_link(dir.path(), 7);
    EXPECT_EQ(link_text(link), r.expected) << r.receipt;
    if (link) {
      EXPECT_EQ(link->instance, 7u);
    }
  }
}

TEST(PackUpdateLink, ProbePrintsTheLinkOrTheRefusal) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "instances/7");
  const std::string args = "pack link --data-dir " + dir.path().string() + " --instance 7";
  auto none = test::run_probe(args);
  EXPECT_EQ(none.out, "error: This instance has no installed modpack receipt\n");
  EXPECT_NE(none.status, 0);
  // The version holds a JSON escape that decodes to a newline. The probe must print it quoted and
  // escaped again, or its second half would read as a provider line of its own.
  dir.write("instances/7/pack-receipt.json",
            receipt("mrpack", R"({"provider": "modrinth", "project_id": "P1", "version_id": "V1"})",
                    "1.0\\nprovider: ftb"));
  auto linked = test::run_probe(args);
  EXPECT_EQ(linked.out,
            "project: P1\nversion: V1\ninstalled: \"1.0\\nprovider: ftb\"\nprovider: modrinth\n");
  EXPECT_EQ(linked.status, 0);
}

}  // namespace
}  // namespace vantor::game::modpack
