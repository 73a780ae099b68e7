#include "game/norvale_bridge/launcher_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <thread>

#include "game/download/request.h"
#include "game/norvale/build_install.h"
#include "game/norvale/instance_record.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "platform/faults.h"
#include "support/companion_programs.h"
#include "support/fake_github_releases.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"

namespace vantor::game::norvale_bridge {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

const std::string kTool(platform::kNorvaleLauncherProgram);
// A catalog with the supported schema number and no projects, enough to be accepted. Schema 2 is
// refused in a test below.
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
  // The depth counts directories between the root and the executable. "a/b/c/d/e" is five and is
  // still found; "a/b/c/d/e/f" is six and is not.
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
    // Finding nothing is a success holding `nullopt`; an error is kept for a search that could not
    // be carried out.
    ASSERT_TRUE(found) << error_of(found);
    EXPECT_EQ(*found, c.found ? std::optional<fs::path>(placed) : std::nullopt) << c.where;
  }

  test::TempDir dir;
  const fs::path elsewhere = dir.write("elsewhere/" + kTool, "tool").parent_path();
  fs::create_directories(dir / "root/linked");
  // The tool exists, but can be reached from the root just by this directory link and by the file
  // link on the next line, so a search that followed either would return it.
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
  // The whole map is compared, so a variable added to or dropped from the environment fails here.
  // A `nullopt` entry means that the child must not inherit the variable, as for the two session
  // entries; leaving it out of the map would let the launcher's own value through.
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
  // `directory_iterator` gives no fixed order, so the paths are sorted before comparing. The
  // directory must exist, or the iterator throws.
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
    // Saved here because the path is still needed after `copy` is destroyed at the end of the
    // block.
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
  // Blanks after a JSON value are allowed, so padding reaches exactly the limit and keeps the
  // catalog valid. One more blank then fails on size alone.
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
  // The game directory itself is a link that leaves the instance. Writing through it would put
  // files in `elsewhere`, which has to stay empty.
  fs::create_directory_symlink(elsewhere.path(), data / "instances/3/game");
  EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog)),
            kCacheOutsideInstance);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(data / "instances/3/game");
  fs::create_directories(mod_browser() / std::string(kRegistryCacheName));
  EXPECT_EQ(error_of(prepare_norvale_registry_cache(data.path(), 3, kEmptyCatalog)),
            kCacheNotRegular);
  fs::remove(mod_browser() / std::string(kRegistryCacheName));
  // The link's target does not exist, so a writer that followed the link would create it. The last
  // check makes sure that this did not happen.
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
  // The cancel may come before or after the thread starts to wait. Both orders must give the same
  // error, so no signal between the threads is needed.
  auto given_up = std::async(std::launch::async, [&] { return take_companion_lock(waiting); });
  waiting->cancel();
  EXPECT_EQ(error_of(given_up.get()), kContentOperationCancelled);

  // Freed while waiting: the waiter takes it.
  std::promise<void> started;
  // `started` shows that the thread runs, not that it is waiting already. The lock is taken in
  // either order, and the lambda gives it up when it returns, because the result is a temporary.
  auto taker = std::async(std::launch::async, [&] {
    started.set_value();
    return take_companion_lock(make_cancel_flag()).has_value();
  });
  started.get_future().wait();
  held->unlock();
  EXPECT_TRUE(taker.get());
}

constexpr std::string_view kOfficialRepository = "vantor-test/norvale";
constexpr std::string_view kLegacyRepository = "vantor-test/norvale-offline";
constexpr std::string_view kCatalogSite = "https://maker.example/";
constexpr uint64_t kInstance = 5;

// Gives whole paths, since the swap test looks inside a kept directory and compares its name with
// an error text. The error code makes a directory that does not exist yet count as empty.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().native().starts_with(".tmp")) names.push_back(entry.path());
  return names;
}

// An instance pinned to a build of one key list, the tool releases of both lists on a GitHub
// fake, and the companion stand-in as the tool.
struct ToolTest : ::testing::Test {
  // The keys and the temporary directory are initialized before the body runs, so `pin` can use
  // them here. Tests begin with the official list pinned and a tool that prints one line and exits
  // with 0.
  ToolTest() {
    services.official_repository = kOfficialRepository;
    services.legacy_repository = kLegacyRepository;
    services.catalog_site = kCatalogSite;
    pin(false);
    script = tool_script(R"([{"steps":[{"stdout":"tool says hello\n"}]}])");
  }

  // The instance record, signed by the official or the legacy list.
  norvale::Build pin(bool legacy, uint64_t id = kInstance) {
    // The signer and the version both depend on the list, so a test can tell from the version
    // which build was recorded. Pinning again for the same id replaces the earlier record.
    const test::TestSigner& signer = legacy ? legacy_signer : official;
    norvale::Build build = test::signed_build(
        signer, legacy ? "nightly-2025-02-03-def5678" : "nightly-2025-01-02-abc1234");
    launcher_state::Instance instance;
    instance.id = id;
    instance.runtime = launcher_state::Runtime::norvale(build);
    EXPECT_TRUE(norvale::write_norvale_instance_build(data.path(), instance, keys));
    return build;
  }

  // The journal's path is written into the script, and the script goes into the archive. A test
  // that assigns `script` has to publish again before the tool behaves differently.
  std::string tool_script(std::string_view rules) const {
    return fmt::format(R"({{"journal":"{}","programs":{{"norvale-launcher":{}}}}})",
                       journal().native(), rules);
  }

  // The release of one list with `archive` as its tool archive, signed for `archive_bytes`
  // (the archive itself unless a test serves other bytes than were signed).
  void publish(bool legacy, const std::string& archive,
               std::optional<std::string> signed_bytes = {},
               const test::TestSigner* signer = nullptr) {
    const ToolRelease release = pinned_tool_release(legacy);
    const std::string_view repository = legacy ? kLegacyRepository : kOfficialRepository;
    // One line in the form of `sha256sum`: the digest in hex, two blanks, the file name.
    const std::string sums = test::sha256_hex(signed_bytes.value_or(archive)) + "  " +
                             std::string(platform::kNorvaleLauncherArchive) + "\n";
    // A null `signer` means the list's own key; a test passes another to get a signature that does
    // not fit. The signature covers the release tag as well as the sums.
    if (!signer) signer = legacy ? &legacy_signer : &official;
    github.put_asset(repository, release.tag, kToolSumsName, sums);
    github.put_asset(repository, release.tag, kToolSignatureName,
                     signer->signature_text(release.tag, sums));
    github.put_asset(repository, release.tag, platform::kNorvaleLauncherArchive, archive);
  }
  void publish_both(test::ZipDepth depth = test::ZipDepth::Root) {
    const std::string archive =
        test::companion_zip(depth, {platform::kNorvaleLauncherProgram}, script);
    publish(false, archive);
    publish(true, archive);
  }

  NorvaleToolContext context(SharedCancelFlag cancel = make_cancel_flag(),
                             uint64_t id = kInstance) const {
    NorvaleToolContext tool;
    tool.data_dir = data.path();
    tool.instance_id = id;
    tool.cancel = std::move(cancel);
    tool.setup.services = services;
    tool.setup.keys = keys;
    tool.setup.test = github.test_options();
    return tool;
  }
  // `snapshot` without a value leaves the catalog address from `services` in the tool's
  // environment; with a value the tool gets the path of a copy instead.
  Result<std::string> run(std::vector<std::string> args = {"native-build", "/in"},
                          std::optional<std::string_view> snapshot = std::nullopt) {
    return ensure_norvale_launcher_cli(context(), args, snapshot);
  }

  fs::path journal() const { return data / "journal.jsonl"; }
  std::vector<test::CompanionRun> runs() const { return test::read_companion_journal(journal()); }
  fs::path tool_dir(bool legacy = false) const {
    return launcher_tool_dir(data.path(), pinned_tool_release(legacy));
  }
  fs::path tools() const { return data / "norvale/tools"; }

  test::TempDir data;
  // Declared before `keys`, which is built from their addresses. `stranger` is in neither list, so
  // its signatures match no trusted key.
  test::TestSigner official, legacy_signer, stranger;
  norvale::TrustKeys keys = test::trust_keys(&official, &legacy_signer);
  norvale::NorvaleServices services;
  test::FakeGitHubReleases github;
  std::string script;
  // Failed downloads are retried; the waits between attempts are not what these tests are about.
  download::detail::ScopedRetryWait no_waits{[](const auto&, uint64_t) -> Status { return {}; }};
};

TEST_F(ToolTest, InstallsTheReleaseOfTheBuildsKeyListAndRunsItForTheInstance) {
  // Set in the test's own process, so their absence from the journal shows that they were removed
  // for the tool and not merely unset.
  const test::ScopedEnv session("NORVALE_SESSION_FILE", "/home/user/session.json");
  const test::ScopedEnv sessions("NORVALE_ACCOUNT_SESSIONS", "secret");
  // Both releases are served in each round, so the tool's directory shows which one the pinned
  // build selected. The second round nests the executable two folders deep, which the search has
  // to bridge.
  const struct {
    bool legacy;
    test::ZipDepth depth;
  } cases[] = {{false, test::ZipDepth::Root}, {true, test::ZipDepth::TwoFolders}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legacy);
    const norvale::Build build = pin(c.legacy);
    publish_both(c.depth);
    auto output = run();
    ASSERT_TRUE(output) << error_of(output);
    EXPECT_EQ(*output, "tool says hello\n");

    const fs::path dir = tool_dir(c.legacy);
    const fs::path executable =
        dir / test::companion_zip_prefix(c.depth) / std::string(platform::kNorvaleLauncherProgram);
    ASSERT_TRUE(fs::is_regular_file(executable));
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, fs::perms(0755));
    // The marker holds the digest of the installed executable and nothing else, not even a line
    // feed. A later run that finds the two in disagreement installs again.
    EXPECT_EQ(test::read_file(dir / std::string(kToolMarkerName)),
              test::companion_sha256(test::companion_program_bytes()));
    // The tool's registry names one instance, "norvale", with the pinned build's version. The
    // arguments below end with `--instance norvale` to select it, whatever the launcher's own
    // instance id is.
    EXPECT_EQ(test::read_file(data / "norvale/instances.json"),
              fmt::format("{{\n  \"instances\": {{\n    \"norvale\": {{\n      \"version\": "
                          "\"{}\"\n    }}\n  }}\n}}",
                          build.version));
    EXPECT_TRUE(temporaries(tools()).empty());

    const test::CompanionRun last = runs().back();
    EXPECT_EQ(last.program, platform::kNorvaleLauncherProgram);
    EXPECT_THAT(last.args, ElementsAre("native-build", "/in", "--instance", "norvale"));
    EXPECT_EQ(last.env.at("NORVALE_LAUNCHER_HOME"), (data / "norvale").native());
    EXPECT_EQ(last.env.at("NORVALE_HOME"),
              launcher_state::instance_game_dir(data.path(), kInstance).native());
    EXPECT_EQ(last.env.at("NORVALE_LAUNCHER_NO_SELF_UPDATE"), "1");
    EXPECT_EQ(last.env.at("NORVALE_MOD_INDEX"),
              std::string(kCatalogSite) + "norvale-mods/index.json");
    EXPECT_EQ(last.env.count("NORVALE_SESSION_FILE"), 0u);
    EXPECT_EQ(last.env.count("NORVALE_ACCOUNT_SESSIONS"), 0u);
    EXPECT_THAT(
        test::read_file(launcher_state::instance_dir(data.path(), kInstance) / "installer.log"),
        HasSubstr("tool says hello"));
  }
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(ToolTest, ReusesAnUnchangedToolWithoutAskingTheNetwork) {
  publish_both();
  ASSERT_TRUE(run());
  const int requests = github.requests();
  auto again = run({"mods", "update", "sodium"});
  ASSERT_TRUE(again) << error_of(again);
  // Not even the checksum texts are asked for: the marker and the executable on disk are enough.
  EXPECT_EQ(github.requests(), requests);
  EXPECT_THAT(runs().back().args, ElementsAre("mods", "update", "sodium", "--instance", "norvale"));
}

TEST_F(ToolTest, AChangedExecutableOrMarkerGetsAFreshInstallationFromTheKeptArchive) {
  publish_both(test::ZipDepth::OneFolder);
  ASSERT_TRUE(run());
  const fs::path executable = tool_dir() / test::companion_zip_prefix(test::ZipDepth::OneFolder) /
                              std::string(platform::kNorvaleLauncherProgram);
  const fs::path marker = tool_dir() / std::string(kToolMarkerName);
  const std::string digest = test::read_file(marker);
  // Four ways in which marker and executable stop agreeing. The line feed case shows that the
  // marker is compared exactly, without trimming.
  const struct {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"executable changed", [&] { std::ofstream(executable, std::ios::app) << "tampered"; }},
      {"marker with a line feed", [&] { std::ofstream(marker, std::ios::app) << "\n"; }},
      {"marker missing", [&] { fs::remove(marker); }},
      {"executable missing", [&] { fs::remove(executable); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int downloads = github.asset_downloads();
    // A foreign entry shows that the tool's directory is replaced as a whole; unpacking over the
    // old tree would leave it there.
    fs::create_directories(tool_dir() / "stale-leftover");
    c.damage();
    auto output = run();
    ASSERT_TRUE(output) << error_of(output);
    EXPECT_EQ(test::read_file(executable), test::companion_program_bytes());
    EXPECT_EQ(test::read_file(marker), digest);
    EXPECT_FALSE(fs::exists(tool_dir() / "stale-leftover"));
    // The checksum texts are fetched again; the archive in norvale/tools is reused.
    EXPECT_EQ(github.asset_downloads(), downloads + 2);
    EXPECT_TRUE(temporaries(tools()).empty());
  }
}

TEST_F(ToolTest, RefusesReleasesThatFailTheirChecksAndKeepsTheInstalledTool) {
  const std::string good =
      test::companion_zip(test::ZipDepth::Root, {platform::kNorvaleLauncherProgram}, script);
  std::vector<test::ZipEntry> deep;
  deep.emplace_back("a/b/c/d/e/f/" + std::string(platform::kNorvaleLauncherProgram),
                    test::companion_program_bytes());
  // The first case signs the digest of `good` but serves one byte more; the second serves the
  // right bytes with a signature from a key in neither list. The third passes both checks and
  // fails when the tool is searched for.
  const struct {
    std::string name;
    std::function<void()> serve;
    std::string error;
  } cases[] = {
      {"wrong bytes", [&] { publish(false, good + "x", good); },
       "Checksum mismatch; unverified download discarded"},
      {"signed by another key", [&] { publish(false, good, std::nullopt, &stranger); },
       "launcher@0.2.69's signature doesn't match Norvale's release key"},
      {"tool seven levels deep", [&] { publish(false, test::make_zip({deep[0]})); },
       std::string(kArchiveWithoutTool)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    EXPECT_THAT(error_of(run()), HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(tool_dir()));
    EXPECT_TRUE(temporaries(tools()).empty());
    EXPECT_TRUE(runs().empty());
  }
  // A stale tool is replaced only by one that passed every check.
  publish(false, good);
  ASSERT_TRUE(run());
  // The line feed makes the marker stale. Without it the next run would reuse the tool and not
  // look at the release.
  std::ofstream(tool_dir() / std::string(kToolMarkerName), std::ios::app) << "\n";
  const std::string stale_marker = test::read_file(tool_dir() / std::string(kToolMarkerName));
  // Without the archive kept from the first installation the download is tried again.
  fs::remove(tools() /
             (test::sha256_hex(good) + "-" + std::string(platform::kNorvaleLauncherArchive)));
  // The bytes fail their checksum, and the stale marker, line feed included, must still be there:
  // the old tree is not taken away before the new one has passed.
  publish(false, good + "x", good);
  EXPECT_THAT(error_of(run()), HasSubstr("Checksum mismatch"));
  EXPECT_EQ(test::read_file(tool_dir() / std::string(kToolMarkerName)), stale_marker);
}

TEST_F(ToolTest, AFailedSwapPutsThePreviousToolBackOrKeepsItWhereTheErrorSays) {
  publish_both();
  ASSERT_TRUE(run());
  const fs::path marker = tool_dir() / std::string(kToolMarkerName);
  std::ofstream(marker, std::ios::app) << "\n";  // stale: the next run installs again
  const std::string stale = test::read_file(marker);
  {
    // The move of the new tree into place fails; the previous tool goes back.
    platform::faults::Scope scope;
    // With the numbers 1 and 1 one move fails, that of the new tree, and the move that restores
    // the old one succeeds. With 2 and 1 below both of them fail.
    platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, 1);
    EXPECT_THAT(error_of(run()), HasSubstr("os error 5"));
  }
  EXPECT_EQ(test::read_file(marker), stale);
  EXPECT_TRUE(temporaries(tools()).empty());
  {
    // The restore fails too: the only copy of the previous tool is kept and named.
    platform::faults::Scope scope;
    platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 2, 1);
    const std::string error = error_of(run());
    EXPECT_THAT(error, StartsWith("Restore previous Norvale launcher tool"));
    const auto kept = temporaries(tools());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(error, HasSubstr(kept[0] + "/previous"));
    EXPECT_EQ(test::read_file(fs::path(kept[0]) / "previous" / std::string(kToolMarkerName)),
              stale);
  }
  // The old tool was moved away and did not come back, so the next run finds none and installs
  // afresh.
  EXPECT_FALSE(fs::exists(tool_dir()));
  // The next installation works beside it and leaves the kept copy alone.
  ASSERT_TRUE(run());
  EXPECT_EQ(temporaries(tools()).size(), 1u);
}

TEST_F(ToolTest, FailureTextsOfARun) {
  publish_both();
  // A tool that exits with another code than 0: its own words are in installer.log.
  script = tool_script(R"([{"steps":[{"stderr":"no such mod\n"}],"exit":3}])");
  publish_both();
  EXPECT_EQ(error_of(run()), kContentOperationFailed);
  EXPECT_THAT(
      test::read_file(launcher_state::instance_dir(data.path(), kInstance) / "installer.log"),
      HasSubstr("no such mod"));
  // The registry was still written for that run.
  EXPECT_THAT(test::read_file(data / "norvale/instances.json"), HasSubstr("nightly-2025-01-02"));

  EXPECT_EQ(error_of(ensure_norvale_launcher_cli(context(make_cancel_flag(), 99),
                                                 std::vector<std::string>{}, std::nullopt)),
            kNotNorvaleInstance);
  // An empty snapshot is not the same as none: it has a value, is checked and is refused.
  EXPECT_EQ(error_of(run({"mods"}, "")), kInvalidRegistrySnapshot);
  // Just the run that exited with 3 reached the tool; the two calls above failed before starting
  // it.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(ToolTest, ASnapshotReachesTheToolAsAFileThatIsGoneAfterTheRun) {
  // The stand-in waits for the copy's contents, so the run shows the copy existed while it ran.
  script = tool_script(
      R"([{"steps":[{"await_file":{"path":"${env:NORVALE_MOD_INDEX}","contains":"\"schema\""}}]}])");
  publish_both();
  auto output = run({"mods", "install", "sodium", "--source", "norvale"}, kEmptyCatalog);
  ASSERT_TRUE(output) << error_of(output);
  const fs::path mod_browser = launcher_state::instance_game_dir(data.path(), kInstance) /
                               std::string(kRegistryCacheDirName);
  // The variable names a local file here, in place of the catalog site's address that runs without
  // a snapshot get.
  const std::string copy = runs().back().env.at("NORVALE_MOD_INDEX");
  EXPECT_EQ(fs::path(copy).parent_path(), mod_browser);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(test::read_file(mod_browser / std::string(kRegistryCacheName)), kEmptyCatalog);
}

TEST_F(ToolTest, ExclusiveRunsOneAtATimeAndGivesUpWhenCancelled) {
  const SharedCancelFlag cancelled = make_cancel_flag();
  cancelled->cancel();
  EXPECT_EQ(error_of(run_norvale_launcher_exclusive(context(cancelled), std::vector<std::string>{},
                                                    std::nullopt)),
            kContentOperationCancelled);
  // A flag set beforehand stops the call before it installs anything, so the fake sees no request.
  EXPECT_EQ(github.requests(), 0);

  // Each run marks itself active while it runs and journals, when it starts, what it finds.
  const fs::path shared = data / "shared";
  fs::create_directories(shared);
  script = tool_script(fmt::format(
      R"([{{"journal_trees":["{0}","${{env:NORVALE_LAUNCHER_HOME}}"],"steps":[)"
      R"({{"write":{{"path":"{0}/active","text":"${{env:NORVALE_HOME}}"}}}},{{"sleep_ms":50}},)"
      R"({{"write":{{"path":"{0}/active","text":"idle"}}}}]}}])",
      shared.native()));
  publish_both();
  // The second instance uses the legacy list, so the two runs have different tools, versions and
  // game directories but share the launcher home and its registry.
  const norvale::Build second = pin(true, kInstance + 1);
  const norvale::Build first = **norvale::read_norvale_instance_build(data.path(), kInstance, keys);
  auto exclusive = [&](uint64_t id) {
    return run_norvale_launcher_exclusive(context(make_cancel_flag(), id),
                                          std::vector<std::string>{"mods", "update", "x"},
                                          std::nullopt);
  };
  auto a = std::async(std::launch::async, exclusive, kInstance);
  auto b = std::async(std::launch::async, exclusive, kInstance + 1);
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());

  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& one : all) {
    // Nobody else was active when a run started: the first finds no mark, the second "idle".
    const auto& seen = one.trees.at(shared.native());
    // If both runs overlapped, the later one could find a game directory in the mark instead of
    // "idle", and the digests would differ.
    if (!seen.empty()) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].sha256, test::companion_sha256("idle"));
    }
    // Each run found the registry written for its own instance.
    const bool is_first = one.env.at("NORVALE_HOME") ==
                          launcher_state::instance_game_dir(data.path(), kInstance).native();
    // Which run came first is not fixed, so the expected version is picked by the game directory
    // that the tool saw.
    const std::string version = is_first ? first.version : second.version;
    const auto& home = one.trees.at((data / "norvale").native());
    const auto registry = std::find_if(home.begin(), home.end(),
                                       [](const auto& f) { return f.path == "instances.json"; });
    ASSERT_NE(registry, home.end());
    // The registry is rewritten for each run. If one run wrote it while the other was about to
    // start, the wrong version would show here. The journal gives the file's digest, so the
    // expected text is hashed.
    EXPECT_EQ(registry->sha256,
              test::companion_sha256(fmt::format(
                  "{{\n  \"instances\": {{\n    \"norvale\": {{\n      \"version\": \"{}\"\n    "
                  "}}\n  }}\n}}",
                  version)));
  }
}

TEST_F(ToolTest, RegistryModInstallChecksTheIdThenInstallsTheBuildAndRunsTheTool) {
  // 65 characters, to be refused for length alone. The other ids fail for a capital letter, a
  // hyphen and being empty, while "sodium_extra" with its underscore is accepted further down.
  const std::string too_long(65, 'a');
  for (std::string_view id : {std::string_view("Sodium"), std::string_view("so-dium"),
                              std::string_view(), std::string_view(too_long)}) {
    // Refused before the instance is read: instance 99 has no record.
    EXPECT_EQ(
        error_of(install_norvale_registry_mod(context(make_cancel_flag(), 99), id, kEmptyCatalog)),
        kInvalidProjectId)
        << id;
  }
  EXPECT_EQ(error_of(install_norvale_registry_mod(context(make_cancel_flag(), 99), "sodium",
                                                  kEmptyCatalog)),
            kNotNorvaleInstance);

  // The pinned build and its archive on the fake, then the tool.
  const std::string build_zip = test::norvale_build_zip();
  const norvale::Build build = test::build_for_archive(official, build_zip);
  launcher_state::Instance instance;
  instance.id = kInstance;
  instance.runtime = launcher_state::Runtime::norvale(build);
  // Replaces the record from the constructor, because the build now has to be signed for the
  // archive that is served and installed.
  ASSERT_TRUE(norvale::write_norvale_instance_build(data.path(), instance, keys));
  github.put_asset(kOfficialRepository, build.tag, platform::kNorvaleClientArchive, build_zip);
  publish_both();
  auto installed = install_norvale_registry_mod(context(), "sodium_extra", kEmptyCatalog);
  ASSERT_TRUE(installed) << error_of(installed);
  EXPECT_TRUE(fs::exists(norvale::norvale_build_dir(data.path(), build) / "vantor-install.json"));
  EXPECT_THAT(runs().back().args, ElementsAre("mods", "install", "sodium_extra", "--source",
                                              "norvale", "--instance", "norvale"));
}

TEST_F(ToolTest, TheProbeRunsTheToolForAnInstanceAndPrintsWhatItSaid) {
  publish_both();
  const fs::path services_file = data.write(
      "services.json", fmt::format(R"({{"official_repository":"{}",)"
                                   R"("legacy_repository":"{}","catalog_site":"{}"}})",
                                   kOfficialRepository, kLegacyRepository, kCatalogSite));
  const fs::path official_keys = data.write("official.keys", official.key_line());
  const fs::path legacy_keys = data.write("legacy.keys", legacy_signer.key_line());
  const auto options_for = [&](const fs::path& data_dir) {
    return fmt::format(
        "norvale tool --data-dir {} --instance {} --services {} --official-keys {} "
        "--legacy-keys {}{}",
        data_dir.native(), kInstance, services_file.native(), official_keys.native(),
        legacy_keys.native(), github.probe_options());
  };
  const std::string options = options_for(data.path());
  test::ProbeRun run = test::run_probe(options + " -- mods update sodium --check");
  EXPECT_EQ(run.out, "tool says hello\n");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_THAT(runs().back().args,
              ElementsAre("mods", "update", "sodium", "--check", "--instance", "norvale"));

  // A relative data directory names the same one to the tool, which runs elsewhere.
  run = test::run_probe(options_for(data.path().filename()) + " -- mods update sodium --check",
                        "cd " + data.path().parent_path().native() + " &&");
  EXPECT_EQ(run.out, "tool says hello\n");
  // The directory was given as a bare name, relative to where the shell stood, yet the tool sees
  // the whole path.
  EXPECT_EQ(runs().back().env.at("NORVALE_LAUNCHER_HOME"), (data / "norvale").native());

  script = tool_script(R"([{"exit":3}])");
  publish_both();
  // Without its marker the installed tool counts as stale, so the archive with the new script is
  // fetched. With the marker the old tool would run again and exit with 0.
  fs::remove(tool_dir() / std::string(kToolMarkerName));
  run = test::run_probe(options + " -- mods update sodium");
  EXPECT_EQ(run.out, "error: " + std::string(kContentOperationFailed) + "\n");
}

}  // namespace
}  // namespace vantor::game::norvale_bridge
