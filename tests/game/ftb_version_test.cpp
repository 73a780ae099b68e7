// The FTB plan pack and the version preparation, with the engine's result handed in, against
// the loopback FTB API.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/download/verified_download.h"
#include "game/ftb/api.h"
#include "game/ftb/plan_pack.h"
#include "game/ftb/version_preparation.h"
#include "game/modpack/pack_cleanup.h"
#include "support/fake_ftb.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace vantor::game::ftb {
namespace {

namespace fs = std::filesystem;
using test::ftb_success;

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha512(const std::string& bytes) {
  auto d = download::RunningDigest::start(download::DigestKind::Sha512);
  download::update_digest(d, std::span<const char>(bytes.data(), bytes.size()));
  return download::finish_digest_hex(d);
}

EngineFile engine_file(std::string path, bool optional = false) {
  EngineFile f;
  f.url = "https://edge.forgecdn.net/files/1/2/" + path.substr(path.rfind('/') + 1);
  f.size = path.size();
  f.optional = optional;
  f.sha512 = sha512(path);
  f.path = std::move(path);
  return f;
}

FtbPlanInput plan_input() {
  FtbPlanInput input;
  input.title = "Loop Pack";
  input.version_name = "1.2.0";
  input.summary = "A pack for tests";
  input.minecraft = "1.21.1";
  input.loader = modpack::Loader::NeoForge;
  input.loader_version = "21.1.265";
  FtbPlanFile a{"mods/a.jar",
                {"https://edge.forgecdn.net/files/1/2/a.jar"},
                3,
                {{"sha1", std::string(40, 'a')}},
                false};
  FtbPlanFile b{"config/b.toml",
                {"https://edge.forgecdn.net/files/1/3/b.toml"},
                4,
                {{"sha1", std::string(40, 'b')},
                 {"sha256", std::string(64, 'c')},
                 {"sha512", std::string(128, 'd')}},
                true};
  input.files = {a, b};
  input.pack_id = "7";
  input.version_id = "70";
  return input;
}

class FtbPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtbResponseCache::shared().clear_for_testing();
    versions_ = R"("versions":[{"id":70,"name":"1.2.0","type":"release","released":100},
        {"id":71,"name":"old","type":"archived"},{"id":72,"name":"secret","type":"beta","private":true},
        {"id":73,"name":"beta","type":"beta"}])";
    fake_.document("/modpack/7",
                   ftb_success(R"("id":7,"name":"Loop Pack","synopsis":"S",)" + versions_));
    for (const char* v : {"70", "73"})
      fake_.document(std::string("/modpack/7/") + v, ftb_success(R"("id":70,"parent":7,"files":[
                         {"path":"mods/","name":"a.jar","curseforge":{"project":"+0042"}}])"
                                                                 R"(,"specs":[])"));
    result_.id = 70;
    result_.parent = 7;
    result_.name = "1.2.0";
    result_.targets = {{"minecraft", "1.21.1", "game"},
                       {"neoforge", "21.1.265", "modloader"},
                       {"java", "21", "runtime"}};
    result_.files = {engine_file("mods/a.jar"), engine_file("config/b.toml", true)};
    services_.find_java = [](const fs::path&, const CancelFlag&, const ProgressSink&) {
      return Result<fs::path>(fs::path("/no/java"));
    };
    services_.run_engine = [this](const fs::path&, std::string_view manifest, const CancelFlag&) {
      manifest_seen_ = std::string(manifest);
      return Result<EngineResult>(result_);
    };
  }
  void TearDown() override {
    FtbResponseCache::shared().clear_for_testing();
    modpack::flush_pack_cleanup();
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "a preparation left files behind";
  }
  Result<modpack::PreparedPack> prepare(std::string pack = "7", std::string version = "70") {
    return prepare_ftb_version(pack, version, make_cancel_flag(), {}, data_.path(), fake_.options(),
                               services_);
  }
  std::string prepare_error(std::string pack = "7", std::string version = "70") {
    auto prepared = prepare(pack, version);
    return prepared ? "<prepared>" : prepared.error().full_text();
  }

  test::TempDir data_;
  test::TempDir tmp_;
  test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  test::FtbFake fake_;
  std::string versions_;
  EngineResult result_;
  FtbPrepareServices services_;
  std::string manifest_seen_;
};

TEST(FtbPlanPack, TargetsAndPlannedFiles) {
  const std::vector<Target> targets = {{"java", "17", "runtime"},
                                       {"fabric", "0.16.5", "modloader"},
                                       {"minecraft", "1.21.1", "modloader"},
                                       {"minecraft", "1.21.1", "game"}};
  EXPECT_EQ(find_minecraft_target(targets), &targets[3]);
  EXPECT_EQ(find_modloader_target(targets), &targets[1]);
  EXPECT_EQ(find_minecraft_target({}), nullptr);

  EngineFile full = engine_file("mods/a.jar", true);
  full.sha1 = std::string(40, '1');
  full.sha256 = std::string(64, '2');
  auto planned = plan_ftb_files({full});
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->at(0).downloads, std::vector<std::string>{*full.url});
  EXPECT_EQ(planned->at(0).hashes.size(), 3u);
  EXPECT_TRUE(planned->at(0).optional);
  EngineFile restricted = engine_file("mods/b.jar");
  restricted.url.reset();
  EXPECT_EQ(plan_ftb_files({full, restricted}).error().full_text(), "FTB file is restricted");
}

TEST(FtbPlanPack, IndexMembersInOrderAndItsLimits) {
  auto text = ftb_plan_index_text(plan_input());
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(
      *text,
      R"({"formatVersion":1,"game":"minecraft","versionId":"1.2.0","name":"Loop Pack",)"
      R"("summary":"A pack for tests","dependencies":{"minecraft":"1.21.1","neoforge":"21.1.265"},)"
      R"("files":[{"path":"mods/a.jar","fileSize":3,"downloads":["https://edge.forgecdn.net/files/1/2/a.jar"],)"
      R"("hashes":{"sha1":")" +
          std::string(40, 'a') +
          R"("},"env":{"client":"required","server":"unsupported"}},)"
          R"({"path":"config/b.toml","fileSize":4,"downloads":["https://edge.forgecdn.net/files/1/3/b.toml"],)"
          R"("hashes":{"sha1":")" +
          std::string(40, 'b') + R"(","sha256":")" + std::string(64, 'c') + R"(","sha512":")" +
          std::string(128, 'd') + R"("},"env":{"client":"optional","server":"unsupported"}}]})");

  FtbPlanInput vanilla = plan_input();
  vanilla.loader = modpack::Loader::Vanilla;
  EXPECT_EQ(ftb_plan_index_text(vanilla).error().full_text(),
            "Vanilla packs cannot declare a loader build");
  vanilla.loader_version.clear();
  EXPECT_NE(ftb_plan_index_text(vanilla)->find(R"("dependencies":{"minecraft":"1.21.1"})"),
            std::string::npos);
  for (const std::string& id : {std::string(), std::string(129, '1'), std::string("7.0")}) {
    FtbPlanInput bad = plan_input();
    bad.version_id = id;
    EXPECT_EQ(ftb_plan_index_text(bad).error().full_text(), "Invalid Modrinth identifier") << id;
  }

  // The summary pads the index to exactly the limit, then one byte past it.
  FtbPlanInput sized = plan_input();
  const size_t base = ftb_plan_index_text(sized)->size();
  sized.summary += std::string(kMaxFtbPlanIndexBytes - base, 'x');
  EXPECT_EQ(ftb_plan_index_text(sized)->size(), kMaxFtbPlanIndexBytes);
  sized.summary += "x";
  EXPECT_EQ(ftb_plan_index_text(sized).error().full_text(), "FTB manifest exceeds 8 MiB");
}

TEST(FtbPlanPack, ArchiveBytesAreStableAndValidated) {
  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  {
    auto pack = build_ftb_plan_pack(plan_input(), make_cancel_flag());
    ASSERT_TRUE(pack) << pack.error().full_text();
    ASSERT_TRUE(pack->snapshot);
    EXPECT_TRUE(pack->snapshot->ftb_pack);
    EXPECT_EQ(pack->snapshot->origin, (modpack::RemoteOrigin{"ftb", "7", "70"}));
    EXPECT_EQ(pack->loader, modpack::Loader::NeoForge);
    EXPECT_EQ(pack->loader_version, "21.1.265");
    EXPECT_EQ(pack->snapshot->archive_path.parent_path().filename().string().substr(0, 16),
              "vantor-ftb-plan-");
    EXPECT_EQ(fs::status(pack->snapshot->archive_path.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    const std::string golden = read_all(fs::path(VANTOR_FIXTURES_DIR) / "ftb/plan-pack.mrpack");
    EXPECT_EQ(hex(read_all(pack->snapshot->archive_path)), hex(golden));
  }
  // Neither a discarded pack nor a refused plan leaves its directory behind.
  FtbPlanInput unsafe = plan_input();
  unsafe.files[0].downloads = {"https://evil.example/a.jar"};
  EXPECT_TRUE(build_ftb_plan_pack(unsafe, make_cancel_flag())
                  .error()
                  .full_text()
                  .starts_with("Untrusted modpack download URL"));
  FtbPlanInput huge = plan_input();
  huge.summary = std::string(kMaxFtbPlanIndexBytes, 'x');
  EXPECT_FALSE(build_ftb_plan_pack(huge, make_cancel_flag()));
  modpack::flush_pack_cleanup();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(FtbPrepareTest, PreparesTheVersionWithItsWarningsAndProjects) {
  result_.server_only_skipped = 3;
  result_.minimum_memory_mb = 6144;
  result_.recommended_memory_mb = 8192;
  {
    auto pack = prepare();
    ASSERT_TRUE(pack) << pack.error().full_text();
    EXPECT_EQ(manifest_seen_, ftb_success(R"("id":70,"parent":7,"files":[
                         {"path":"mods/","name":"a.jar","curseforge":{"project":"+0042"}}])"
                                          R"(,"specs":[])"));
    EXPECT_EQ(pack->name, "Loop Pack");
    EXPECT_EQ(pack->summary, "S");
    EXPECT_EQ(pack->minecraft, "1.21.1");
    EXPECT_EQ(pack->loader, modpack::Loader::NeoForge);
    EXPECT_EQ(pack->loader_version, "21.1.265");
    EXPECT_EQ(pack->ftb_projects, (FtbFileOwners{{"mods/a.jar", "42"}}));
    EXPECT_EQ(pack->warnings,
              (std::vector<std::string>{
                  "Skipped 3 server-only files.",
                  "FTB memory: minimum 6144 MiB; recommended 8192 MiB. Configure an instance "
                  "memory override in Profile settings if needed; Vantor does not silently "
                  "change or clamp this recommendation."}));
  }
  result_.server_only_skipped = 0;
  result_.minimum_memory_mb = 4096;
  result_.recommended_memory_mb = 0;
  {
    auto pack = prepare();
    ASSERT_TRUE(pack);
    ASSERT_EQ(pack->warnings.size(), 1u);
    EXPECT_TRUE(pack->warnings[0].starts_with("FTB memory: minimum 4096 MiB; recommended 0 MiB."));
  }
  result_.minimum_memory_mb = 0;
  {
    auto pack = prepare();
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->warnings.empty());
  }
}

// Engine results are pack paths like any other: a launcher name, a file in place of a game
// folder or a URL that carries a control character ends the preparation with nothing written.
TEST_F(FtbPrepareTest, UnsafeEngineFilesAreRefused) {
  struct Case {
    std::string path, url_tail, message;
  };
  const Case cases[] = {
      {"mods/.vantor-content-abcdef", "",
       "Modpack cannot supply launcher/runtime executables or receipts: "
       "\"mods/.vantor-content-abcdef\""},
      {".vantor-pack-update-Ab12cd/x.jar", "",
       "Modpack cannot supply launcher/runtime executables or receipts: "
       "\".vantor-pack-update-Ab12cd/x.jar\""},
      {"mods", "", "A modpack path is both a file and a directory: \"mods\""},
      {"mods/c.jar", "\n",
       "Modpack download URL holds control characters: "
       "\"https://edge.forgecdn.net/files/1/2/c.jar\\n\""},
  };
  for (const auto& c : cases) {
    result_.files = {engine_file("mods/a.jar"), engine_file(c.path)};
    result_.files[1].url = *result_.files[1].url + c.url_tail;
    EXPECT_EQ(prepare_error(), c.message) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(data_.path()));
}

TEST_F(FtbPrepareTest, LoaderVersionsAndVanilla) {
  const std::vector<std::tuple<std::string, std::string, std::string, modpack::Loader, std::string>>
      cases = {{"1.20.1", "forge", "1.20.1-47.2.0", modpack::Loader::Forge, "47.2.0"},
               {"1.20.1", "forge", "47.2.0", modpack::Loader::Forge, "47.2.0"},
               {"1.21.1", "neoforge", "21.1.265", modpack::Loader::NeoForge, "21.1.265"},
               {"1.21.1", "fabric", "1.21-0.16.5", modpack::Loader::Fabric, "1.21-0.16.5"}};
  for (const auto& [mc, name, version, loader, expected] : cases) {
    result_.targets = {{"minecraft", mc, "game"}, {name, version, "modloader"}};
    auto pack = prepare();
    ASSERT_TRUE(pack) << name << " " << version << ": " << pack.error().full_text();
    EXPECT_EQ(pack->loader, loader);
    EXPECT_EQ(pack->loader_version, expected);
  }
  result_.targets = {{"minecraft", "1.21.1", "game"}};
  auto vanilla = prepare();
  ASSERT_TRUE(vanilla) << vanilla.error().full_text();
  EXPECT_EQ(vanilla->loader, modpack::Loader::Vanilla);
  EXPECT_EQ(vanilla->loader_version, "");
}

TEST_F(FtbPrepareTest, RefusalsInOrder) {
  EXPECT_EQ(prepare_error("0"), "FTB identifiers must be positive");
  EXPECT_EQ(prepare_error("7", "x"), "FTB identifiers must be positive numeric IDs");
  EXPECT_EQ(prepare_error("7", "71"), "Archived FTB versions are not supported");
  EXPECT_EQ(prepare_error("7", "72"), "Private FTB packs are not supported");
  EXPECT_EQ(prepare_error("7", "99"), "Selected FTB version does not belong to this pack");

  fake_.document("/modpack/8", ftb_success(R"("id":"8","name":"x",)" + versions_));
  EXPECT_EQ(prepare_error("8"), "FTB returned a different pack ID");

  result_.id = 73;
  EXPECT_EQ(prepare_error(), "FTB version manifest identity changed");
  result_.id = 70;
  result_.parent = 8;
  EXPECT_EQ(prepare_error(), "FTB version manifest identity changed");
  result_.parent = 7;

  for (int i = 0; i < 25; ++i) result_.blocked.push_back("mods/b" + std::to_string(i) + ".jar");
  std::string listed;
  for (int i = 0; i < 20; ++i) listed += "\nmods/b" + std::to_string(i) + ".jar";
  EXPECT_EQ(prepare_error(),
            "FTB pack has 25 restricted files without public download URLs. Publisher "
            "restrictions are respected, so automatic installation cannot continue. "
            "Manual-download continuation is not yet implemented:" +
                listed);
  result_.blocked.clear();

  const auto targets = result_.targets;
  result_.targets = {{"neoforge", "21.1.265", "modloader"}};
  EXPECT_EQ(prepare_error(), "FTB manifest has no Minecraft target");
  result_.targets = {{"minecraft", "1.21.1", "game"}, {"quilt", "0.26", "modloader"}};
  EXPECT_EQ(prepare_error(), "Unsupported FTB mod loader: quilt");
  result_.targets = targets;

  result_.files[1].url.reset();
  EXPECT_EQ(prepare_error(), "FTB file is restricted");
  result_.files = {engine_file("mods/a.jar")};

  fake_.document("/modpack/9", ftb_success(R"("id":9,)" + versions_));
  fake_.document("/modpack/9/70", ftb_success(R"("files":[])"));
  result_.parent = 9;
  EXPECT_EQ(prepare_error("9"), "FTB pack has no title");
  result_.parent = 7;

  fake_.document("/modpack/7/73", ftb_success(R"("id":73,"parent":7)"));
  result_.id = 73;
  EXPECT_EQ(prepare_error("7", "73"), "FTB release has no files");
}

}  // namespace
}  // namespace vantor::game::ftb
