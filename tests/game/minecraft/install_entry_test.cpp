// The doors to installation: a vanilla instance passes straight through, a loader instance is
// checked against its catalogue before anything is fetched, installed over its release and
// then verified offline.
#include "game/minecraft/install_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/download/request.h"
#include "game/minecraft/install_check.h"
#include "game/minecraft/test_fabric.h"
#include "support/fake_game_mirror.h"
#include "support/temp_dir.h"

namespace vantor::game::minecraft {
namespace {

namespace fs = std::filesystem;
using launcher_state::Instance;
using launcher_state::Loader;
using ::testing::HasSubstr;

constexpr uint64_t kInstance = 7;
constexpr const char* kRelease = "1.21.1";
constexpr const char* kLoaderVersion = test::kTestFabricLoader;
constexpr const char* kMeta = test::kTestFabricMeta;

class InstallEntry : public ::testing::Test {
 protected:
  download::detail::ScopedRetryWait no_wait{
      [](const download::DownloadClient&, uint64_t) -> Status { return {}; }};
  test::TempDir dir;
  test::FakeGameMirror mirror;
  GameInstallation release;

  InstallEntry() {
    test::answer_as_loader_hosts(mirror);
  }

  fs::path data() const { return dir / "data"; }
  download::DownloadClient client() const {
    auto c = mirror.client();
    c.attempts = 1;
    return c;
  }
  static Instance instance(Loader loader, std::string loader_version = kLoaderVersion) {
    Instance i;
    i.id = kInstance;
    i.version = kRelease;
    i.loader = loader;
    i.loader_version = loader == Loader::Vanilla ? "" : std::move(loader_version);
    return i;
  }

  void install_release() {
    test::TestReleaseOptions options;
    options.id = kRelease;
    auto r = test::add_test_release(mirror, options);
    auto installed = install_vanilla(client(), data(), r.release, kInstance, {});
    ASSERT_TRUE(installed) << installed.error().full_text();
    release = *installed;
  }
  void publish_fabric() { test::publish_test_fabric(mirror); }
};

TEST_F(InstallEntry, AVanillaInstancePassesTheReleaseThrough) {
  install_release();
  const Instance vanilla = instance(Loader::Vanilla);
  auto checked = ensure_game_installed(data(), vanilla);
  ASSERT_TRUE(checked) << checked.error().full_text();
  EXPECT_EQ(*checked, *check_vanilla_installation(data(), kInstance, kRelease));

  const size_t requests = mirror.request_count();
  // No data directory at all: nothing may be touched.
  auto installed = install_game(client(), dir / "absent", vanilla, release, "", {});
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(*installed, release);
  EXPECT_EQ(mirror.request_count(), requests);
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(InstallEntry, AFabricInstanceInstallsOverItsReleaseAndThenVerifiesOffline) {
  install_release();
  publish_fabric();
  const Instance fabric = instance(Loader::Fabric);

  auto before = ensure_game_installed(data(), fabric);
  ASSERT_FALSE(before);

  auto installed = install_game(client(), data(), fabric, release, "", {});
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_TRUE(installed->overlay);
  EXPECT_EQ(installed->version.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");

  auto checked = ensure_game_installed(data(), fabric);
  ASSERT_TRUE(checked) << checked.error().full_text();
  EXPECT_EQ(*checked, *installed);
}

TEST_F(InstallEntry, AnUnpublishedLoaderVersionIsRefusedBeforeAnyDownload) {
  install_release();
  publish_fabric();
  const size_t requests = mirror.request_count();
  auto installed = install_game(client(), data(), instance(Loader::Fabric, "0.1.0"), release, "", {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().full_text(), "Fabric 0.1.0 is not published for Minecraft 1.21.1");
  // Only the catalogue was asked for.
  EXPECT_EQ(mirror.request_count(), requests + 1);
  EXPECT_EQ(mirror.request_count(std::string(kMeta) + "/0.1.0/profile/json"), 0u);
}

TEST_F(InstallEntry, ALoaderInstanceWithoutItsOverlayFailsTheCheck) {
  install_release();
  auto checked = ensure_game_installed(data(), instance(Loader::NeoForge, "21.1.77"));
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error().full_text(), HasSubstr("loader-overlay.json"));
}

TEST_F(InstallEntry, CataloguesForVanillaAndUnsafeReleaseNames) {
  const size_t requests = mirror.request_count();
  auto vanilla = load_loader_catalogue(client(), data(), Loader::Vanilla, kRelease);
  ASSERT_TRUE(vanilla) << vanilla.error().full_text();
  EXPECT_TRUE(vanilla->empty());
  EXPECT_EQ(mirror.request_count(), requests);

  for (Loader loader : {Loader::Vanilla, Loader::Fabric, Loader::Forge, Loader::NeoForge}) {
    auto refused = load_loader_catalogue(client(), data(), loader, "1.21/../x");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().full_text(), ::testing::StartsWith("Invalid path component: "));
  }
  Instance unsafe = instance(Loader::Forge, "52.0.1");
  unsafe.version = "../1.21.1";
  auto installed = install_game(client(), data(), unsafe, release, "", {});
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error().full_text(), ::testing::StartsWith("Invalid path component: "));
  EXPECT_EQ(mirror.request_count(), requests);
}

}  // namespace
}  // namespace vantor::game::minecraft
