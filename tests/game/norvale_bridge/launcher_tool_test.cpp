#include "game/norvale_bridge/launcher_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "launcher_state/paths.h"
#include "platform/companion_names.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale_bridge {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

const std::string kTool(platform::kNorvaleLauncherProgram);
constexpr std::string_view kEmptyCatalog = R"({"schema":1,"projects":[]})";

TEST(LauncherTool, PinnedReleaseFollowsTheKeyListThatSignedTheBuild) {
  norvale::NorvaleServices services;
  services.official_repository = "maker/norvale";
  services.legacy_repository = "maker/offline";
  const fs::path data = "/data";
  const struct {
    bool legacy;
    std::string tag;
    std::string dir;
    std::string url;
  } cases[] = {
      {true, "launcher@1.4.4", "1.4.4", "https://github.com/maker/offline/releases/download/"},
      {false, "launcher@0.2.69", "official-0.2.69",
       "https://github.com/maker/norvale/releases/download/"},
  };
  for (const auto& c : cases) {
    const ToolRelease release = pinned_tool_release(c.legacy);
    EXPECT_EQ(release.tag, c.tag);
    EXPECT_EQ(launcher_tool_dir(data, release),
              data / "norvale" / "tools" / (c.dir + std::string(platform::kNorvaleToolDirSuffix)));
    EXPECT_EQ(launcher_release_asset_url(services, c.legacy, release.tag, "SHA256SUMS"),
              c.url + c.tag + "/SHA256SUMS");
  }
  // A build given no repository asks no host.
  services.legacy_repository.clear();
  EXPECT_EQ(error_of(launcher_release_asset_url(services, true, "launcher@1.4.4", "SHA256SUMS")),
            "Norvale offline launcher repository: not configured in this build");
}

TEST(LauncherTool, FindsTheExecutableUpToFiveLevelsDownAndNeverThroughLinks) {
  const struct {
    std::string where;  // directory below the root that holds the executable
    bool found;
  } cases[] = {
      {"", true},
      {"a/b/c/d", true},
      {"a/b/c/d/e", true},
      {"a/b/c/d/e/f", false},
      {"a/b/c/d/e/f/g", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path placed = dir.write(c.where.empty() ? kTool : c.where + "/" + kTool, "tool");
    auto found = find_norvale_launcher_executable(dir.path(), kToolSearchDepth);
    ASSERT_TRUE(found) << error_of(found);
    EXPECT_EQ(*found, c.found ? std::optional<fs::path>(placed) : std::nullopt) << c.where;
  }

  test::TempDir dir;
  const fs::path elsewhere = dir.write("elsewhere/" + kTool, "tool").parent_path();
  fs::create_directories(dir / "root/linked");
  fs::create_directory_symlink(elsewhere, dir / "root/link");
  fs::create_symlink(elsewhere / kTool, dir / "root/linked" / kTool);
  fs::create_directories(dir / "root" / kTool);  // a directory by the tool's name is searched
  auto none = find_norvale_launcher_executable(dir / "root", kToolSearchDepth);
  ASSERT_TRUE(none) << error_of(none);
  EXPECT_EQ(*none, std::nullopt);
  const fs::path inside = dir.write("root/" + kTool + "/" + kTool, "tool");
  EXPECT_EQ(find_norvale_launcher_executable(dir / "root", kToolSearchDepth).value(), inside);

  // Depth 0 looks at the directory alone; a directory that cannot be listed is an error.
  EXPECT_EQ(find_norvale_launcher_executable(dir / "missing", 0).value(), std::nullopt);
  EXPECT_FALSE(find_norvale_launcher_executable(dir / "missing", kToolSearchDepth));
}

TEST(LauncherTool, EnvironmentSetsTheToolsHomesAndKeepsAccountSessionsFromIt) {
  norvale::NorvaleServices services;
  services.catalog_site = "https://maker.example/";
  const fs::path data = "/data";
  const ProcessCommand command = norvale_launcher_environment("/tools/x/tool", data, 7, services);
  EXPECT_EQ(command.program, fs::path("/tools/x/tool"));
  EXPECT_TRUE(command.args.empty());
  EXPECT_EQ(command.working_dir, std::nullopt);
  using Env = std::map<std::string, std::optional<std::string>>;
  EXPECT_EQ(command.environment,
            (Env{{"NORVALE_LAUNCHER_HOME", "/data/norvale"},
                 {"NORVALE_HOME", launcher_state::instance_game_dir(data, 7).native()},
                 {"NORVALE_LAUNCHER_NO_SELF_UPDATE", "1"},
                 {"NORVALE_MOD_INDEX", "https://maker.example/norvale-mods/index.json"},
                 {"NORVALE_SESSION_FILE", std::nullopt},
                 {"NORVALE_ACCOUNT_SESSIONS", std::nullopt}}));

  // Without a catalog site the launcher's own value must not reach the tool either.
  services.catalog_site.clear();
  EXPECT_EQ(
      norvale_launcher_environment("/t", data, 7, services).environment.at("NORVALE_MOD_INDEX"),
      std::nullopt);
}

struct RegistryCacheTest : ::testing::Test {
  fs::path mod_browser() const {
    return launcher_state::instance_game_dir(data.path(), 3) / std::string(kRegistryCacheDirName);
  }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(mod_browser())) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempDir data;
};

TEST_F(RegistryCacheTest, RefreshesTheCacheAndHandsOutACopyThatGoesWithIt) {
  fs::path copy_path;
  {
    auto copy = prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog);
    ASSERT_TRUE(copy) << error_of(copy);
    copy_path = copy->path();
    EXPECT_EQ(copy_path.parent_path(), mod_browser());
    EXPECT_EQ(test::read_file(copy_path), kEmptyCatalog);
    EXPECT_EQ(test::read_file(mod_browser() / std::string(kRegistryCacheName)), kEmptyCatalog);
  }
  EXPECT_FALSE(fs::exists(copy_path));
  EXPECT_EQ(entries(), std::vector<fs::path>{mod_browser() / std::string(kRegistryCacheName)});

  // A later snapshot replaces the cache.
  const std::string other = R"({"schema":1,"projects":[] })";
  ASSERT_TRUE(prepare_norvale_registry_cache(data.path(), 3, other));
  EXPECT_EQ(test::read_file(mod_browser() / std::string(kRegistryCacheName)), other);
}

TEST_F(RegistryCacheTest, RefusesSnapshotsOutsideTheSizeRangeOrTheCatalogRules) {
  std::string largest(kEmptyCatalog);
  largest.resize(kMaxRegistrySnapshotBytes, ' ');
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", std::string(kInvalidRegistrySnapshot)},
      {largest, "(no error)"},
      {largest + " ", std::string(kInvalidRegistrySnapshot)},
      {R"({"schema":2,"projects":[]})", "Unsupported Norvale catalog schema"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, c.bytes)), c.error)
        << c.bytes.size();
}

TEST_F(RegistryCacheTest, RefusesLinksOnTheWayAndAtTheCache) {
  // No game-data directory: nothing is created in its place.
  EXPECT_THAT(error_of(prepare_norvale_registry_cache(data / "absent", 3, kEmptyCatalog)),
              HasSubstr("Prepare Norvale registry cache"));
  EXPECT_FALSE(fs::exists(data / "absent"));

  test::TempDir elsewhere;
  fs::create_directories(data / "instances/3");
  fs::create_directory_symlink(elsewhere.path(), data / "instances/3/game");
  EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog)),
            kCacheOutsideInstance);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(data / "instances/3/game");
  fs::create_directories(mod_browser() / std::string(kRegistryCacheName));
  EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog)),
            kCacheNotRegular);
  fs::remove(mod_browser() / std::string(kRegistryCacheName));
  fs::create_symlink(elsewhere / "index.json", mod_browser() / std::string(kRegistryCacheName));
  EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog)),
            kCacheNotRegular);
  EXPECT_FALSE(fs::exists(elsewhere / "index.json"));
}

TEST(CompanionLock, AWaiterGetsTheLockWhenItIsFreedAndGivesUpWhenCancelled) {
  auto held = take_companion_lock(make_cancel_flag());
  ASSERT_TRUE(held) << error_of(held);

  // Already cancelled: refused before any wait.
  const SharedCancelFlag cancelled = make_cancel_flag();
  cancelled->cancel();
  EXPECT_EQ(error_of(take_companion_lock(cancelled)), kContentOperationCancelled);

  // Cancelled while waiting for the holder.
  const SharedCancelFlag waiting = make_cancel_flag();
  auto given_up = std::async(std::launch::async, [&] { return take_companion_lock(waiting); });
  waiting->cancel();
  EXPECT_EQ(error_of(given_up.get()), kContentOperationCancelled);

  // Freed while waiting: the waiter takes it.
  std::promise<void> started;
  auto taker = std::async(std::launch::async, [&] {
    started.set_value();
    return take_companion_lock(make_cancel_flag()).has_value();
  });
  started.get_future().wait();
  held->unlock();
  EXPECT_TRUE(taker.get());
}

}  // namespace
}  // namespace vantor::game::norvale_bridge
