#include "launcher_state/workspace_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_model.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/crash_harness.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error().full_text();
}

struct ScopedCwd {
  explicit ScopedCwd(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old); }
  fs::path old;
};

// The environment of a run with no overrides and the application folders under `root`.
struct IsolatedEnvironment {
  explicit IsolatedEnvironment(const fs::path& root)
      : data(kDataDirVariable, nullptr),
        file(kWorkspaceFileVariable, nullptr),
        local("XDG_DATA_HOME", (root / "local").c_str()),
        roaming("XDG_CONFIG_HOME", (root / "roaming").c_str()) {}
  test::ScopedEnv data, file, local, roaming;
};

TEST(ResolveWorkspaceFile, EnvironmentThenDataDirectoryThenDefault) {
  test::TempDir dir;
  IsolatedEnvironment env(dir.path());
  ScopedCwd cwd(dir.path());
  const fs::path here = fs::current_path();
  const fs::path roaming = dir / "roaming";

  auto defaults = resolve_workspace_file();
  ASSERT_TRUE(defaults) << error_of(defaults);
  EXPECT_EQ(defaults->path, roaming / "Morrowfen/Vantor/config/workspace.json");
  EXPECT_EQ(defaults->legacy_candidates,
            (std::vector<fs::path>{roaming / "dev.morrowfen.launcher/data/app.ron",
                                   roaming / "MorrowfenLauncher/data/app.ron"}));
  EXPECT_FALSE(defaults->loaded);

  {
    test::ScopedEnv data(kDataDirVariable, "games");
    auto r = resolve_workspace_file();
    EXPECT_EQ(r.value().path, here / "games/workspace.json");
    EXPECT_TRUE(r->legacy_candidates.empty());
  }
  {
    test::ScopedEnv data(kDataDirVariable, "");
    EXPECT_EQ(error_of(resolve_workspace_file()), "Workspace path is empty");
  }
  {
    test::ScopedEnv data(kDataDirVariable, "/srv/data");
    test::ScopedEnv file(kWorkspaceFileVariable, "conf/ws.json");
    auto r = resolve_workspace_file();
    EXPECT_EQ(r.value().path, here / "conf/ws.json");  // the file itself, not a directory
    EXPECT_TRUE(r->legacy_candidates.empty());
  }
  {
    test::ScopedEnv file(kWorkspaceFileVariable, "");
    EXPECT_EQ(error_of(resolve_workspace_file()), "Workspace path is empty");
  }
  EXPECT_EQ(resolve_workspace_path("/abs/ws.json").value(), "/abs/ws.json");
}

TEST(CheckWorkspaceTarget, OnlyARegularFileOrNothingIsUsable) {
  test::TempDir dir;
  const fs::path file = dir.write("ws.json", "{}");
  fs::create_directory(dir / "folder");
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_TRUE(check_workspace_target(file));
  EXPECT_TRUE(check_workspace_target(dir / "absent.json"));
  for (const char* name : {"folder", "link", "dangling", "fifo"}) {
    const fs::path path = dir / name;
    EXPECT_EQ(error_of(check_workspace_target(path)),
              "Workspace path " + path.string() + " is not a regular file");
    // Reading refuses the same targets, and never blocks on the FIFO.
    EXPECT_EQ(error_of(read_settings_file(path)),
              "Workspace path " + path.string() + " is not a regular file");
  }
  auto inside_file = check_workspace_target(file / "x");
  ASSERT_FALSE(inside_file);
  EXPECT_EQ(inside_file.error().messages().back(), "Cannot inspect " + (file / "x").string());
}

TEST(ReadSettingsFile, AbsentBytesAndTheSizeCap) {
  test::TempDir dir;
  EXPECT_EQ(read_settings_file(dir / "none.json").value(), std::nullopt);

  const fs::path exact = dir.write("exact.json", std::string(kWorkspaceLimitBytes, ' '));
  auto read = read_settings_file(exact);
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(read->value().size(), kWorkspaceLimitBytes);

  const fs::path over = dir.write("over.json", std::string(kWorkspaceLimitBytes + 1, ' '));
  EXPECT_EQ(error_of(read_settings_file(over)),
            "Settings file " + over.string() + " exceeds the 32 MiB limit");

  platform::faults::Scope faults;
  platform::faults::inject(platform::FaultPoint::Open, EACCES);
  auto open = read_settings_file(exact);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().messages().back(), "Cannot open " + exact.string());
  platform::faults::inject(platform::FaultPoint::Read, EIO);
  auto failed = read_settings_file(exact);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(),
            "Cannot read " + exact.string() + ": " + ErrorChain::os(EIO).full_text());
}

}  // namespace
}  // namespace vantor::launcher_state

namespace vantor::launcher_state {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct StoreFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
  fs::path path = dir / "config" / "workspace.json";

  WorkspaceFile file(std::vector<fs::path> candidates = {}) {
    WorkspaceFile f;
    f.path = path;
    f.legacy_candidates = std::move(candidates);
    f.proxy_password = std::make_shared<ProxyPasswordVault>(store);
    return f;
  }
  WorkspaceFile loaded_file() {
    WorkspaceFile f = file();
    f.loaded = true;
    return f;
  }
  Workspace sample() {
    Workspace w;
    Instance i;
    i.id = 4;
    i.name = "Survival";
    i.version = "1.21.4";
    w.instances.push_back(i);
    w.instance_notes[4] = "notes";
    w.instance_notes[9] = "orphan";
    w.player_name = "  Alex ";
    return w;
  }
};

TEST_F(StoreFixture, NothingOnDiskLoadsTheDefaultAndWritesNothing) {
  WorkspaceFile f = file({dir / "legacy1/app.ron", dir / "legacy2/app.ron"});
  auto loaded = load_workspace(f);
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->source, LoadSource{});
  EXPECT_EQ(loaded->workspace, default_workspace());
  EXPECT_TRUE(f.loaded);
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST_F(StoreFixture, SaveThenLoadRoundTripsTheNormalisedWorkspace) {
  WorkspaceFile f = loaded_file();
  const Workspace original = sample();
  ASSERT_TRUE(save_workspace(f, original));  // the config directory is created
  EXPECT_EQ(original, sample());             // the caller's workspace is not changed

  const std::string text = test::read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"format_version\": 1,\n  \"workspace\": {"));
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("orphan")));

  WorkspaceFile again = file();
  auto loaded = load_workspace(again);
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->source.kind, LoadSource::Kind::File);
  EXPECT_EQ(loaded->workspace, normalize_workspace(original));
  EXPECT_EQ(loaded->workspace.player_name, "Alex");
  EXPECT_EQ(entries_in(path.parent_path()), 1u);  // no temporary file left behind
}

TEST_F(StoreFixture, LoadRefusalsNameTheFile) {
  struct Case {
    std::string document;
    std::string message;
  };
  const std::string p = path.string();
  const Case cases[] = {
      {R"({"format_version": 2, "workspace": {}})",
       "Workspace " + p + " uses unsupported format 2"},
      // The format is read before the workspace is mapped.
      {R"({"workspace": {"instances": 5}, "format_version": 3})",
       "Workspace " + p + " uses unsupported format 3"},
      {R"({"workspace": {}})", "Cannot read workspace JSON at " + p +
                                   ": missing field `format_version` at line 1 column 17"},
      {"", "Cannot read workspace JSON at " + p + ": EOF while parsing a value at line 1 column 0"},
      {R"({"format_version": 1, "workspace": {"next_id": "x"}})",
       "Cannot read workspace JSON at " + p +
           ": invalid type: string \"x\", expected u64 at line 1 column 50"},
  };
  for (const auto& c : cases) {
    dir.write("config/workspace.json", c.document);
    WorkspaceFile f = file();
    auto r = load_workspace(f);
    EXPECT_EQ(error_of(r), c.message) << c.document;
    EXPECT_FALSE(f.loaded);
    // A file that failed to load is never written over.
    EXPECT_EQ(error_of(save_workspace(f, Workspace())),
              "Load the workspace successfully before saving to " + p);
    EXPECT_EQ(test::read_file(path), c.document);
  }
}

TEST_F(StoreFixture, LegacyCandidateThatIsADirectoryEndsTheLoad) {
  fs::create_directories(dir / "legacy/app.ron");
  WorkspaceFile f = file({dir / "missing/app.ron", dir / "legacy/app.ron"});
  EXPECT_EQ(error_of(load_workspace(f)),
            "Workspace path " + (dir / "legacy/app.ron").string() + " is not a regular file");
}

TEST_F(StoreFixture, SaveRefusesATargetThatIsNotARegularFile) {
  fs::create_directories(path.parent_path());
  const fs::path elsewhere = dir.write("elsewhere.json", "keep");
  fs::create_symlink(elsewhere, path);
  EXPECT_EQ(error_of(save_workspace(loaded_file(), Workspace())),
            "Workspace path " + path.string() + " is not a regular file");
  EXPECT_EQ(test::read_file(elsewhere), "keep");
  EXPECT_TRUE(fs::is_symlink(path));

  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(error_of(save_workspace(loaded_file(), Workspace())),
            "Workspace path " + path.string() + " is not a regular file");
}

TEST_F(StoreFixture, FailedSaveStepsLeaveTheOldFileAndNoTemporaryFile) {
  ASSERT_TRUE(save_workspace(loaded_file(), sample()));
  const std::string before = test::read_file(path);
  struct Case {
    platform::FaultPoint point;
    int code;
    std::string message;
  };
  const std::string os = ErrorChain::os(EIO).full_text();
  const Case cases[] = {
      {platform::FaultPoint::CreateTemp, EIO, "Cannot create a temporary workspace file: " + os},
      {platform::FaultPoint::Write, EIO, "Cannot write the workspace: " + os},
      {platform::FaultPoint::FsyncFile, EIO, "Cannot sync the workspace: " + os},
      {platform::FaultPoint::Rename, EIO, "Cannot replace workspace " + path.string() + ": " + os},
      {platform::FaultPoint::CreateDir, EIO,
       "Cannot create configuration directory " + path.parent_path().string() + ": " + os},
  };
  Workspace changed = sample();
  changed.player_name = "Changed";
  for (const auto& c : cases) {
    platform::faults::Scope faults;
    platform::faults::inject(c.point, c.code);
    EXPECT_EQ(error_of(save_workspace(loaded_file(), changed)), c.message);
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(entries_in(path.parent_path()), 1u);
  }
}

TEST_F(StoreFixture, ASaveWhoseRenameLandedIsSavedEvenWhenTheDirectoryFlushFails) {
  ASSERT_TRUE(save_workspace(loaded_file(), sample()));
  Workspace changed = sample();
  changed.player_name = "Changed";
  platform::faults::Scope faults;
  platform::faults::inject(platform::FaultPoint::FsyncDir, EIO);
  EXPECT_EQ(error_of(save_workspace(loaded_file(), changed)), "");
  EXPECT_THAT(test::read_file(path), HasSubstr("\"Changed\""));
  EXPECT_EQ(entries_in(path.parent_path()), 1u);
}

TEST_F(StoreFixture, OversizedWorkspaceIsRefusedBeforeTouchingTheDisk) {
  Workspace huge = sample();
  huge.instance_notes[4] = std::string(kWorkspaceLimitBytes, 'x');
  EXPECT_EQ(error_of(save_workspace(loaded_file(), huge)),
            "Workspace exceeds the 32 MiB save limit");
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(StoreFixture, ProxyPasswordMovesFromTheDocumentToTheCredentialStore) {
  dir.write("config/workspace.json",
            R"({"format_version": 1, "workspace": {"preferences": {"proxy_password": "pw1"}}})");
  WorkspaceFile f = file();
  auto loaded = load_workspace(f);
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->workspace.preferences.proxy_password, "pw1");

  ASSERT_TRUE(save_workspace(f, loaded->workspace));
  EXPECT_THAT(test::read_file(path), HasSubstr("\"proxy_password\": \"\""));
  EXPECT_EQ(store->read(kProxyPasswordKey).value(), "pw1");
  const int changes = store->changes();
  ASSERT_TRUE(save_workspace(f, loaded->workspace));
  EXPECT_EQ(store->changes(), changes);  // unchanged: the store is left alone

  WorkspaceFile next = file();
  auto reloaded = load_workspace(next);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->workspace.preferences.proxy_password, "pw1");

  Workspace cleared = reloaded->workspace;
  cleared.preferences.proxy_password.clear();
  ASSERT_TRUE(save_workspace(next, cleared));
  EXPECT_EQ(store->read(kProxyPasswordKey).value(), std::nullopt);
}

TEST(WorkspaceProbe, LoadShowsTheProxyAddressWithoutItsUserInformation) {
  const struct {
    const char* mode;
    const char* url;
    const char* shown;
  } cases[] = {
      {"Custom", "http://alice:s3cret@proxy.example:8080", "http://proxy.example:8080/"},
      // Never used in Direct mode, so stored as written, however it is shaped.
      {"Direct", "http://alice:s3/cret@proxy.example:99999", "http://proxy.example:99999"},
      {"Direct", "alice:s3cret@proxy.example", "proxy.example"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path document = dir.write(
        "workspace.json",
        fmt::format(R"({{"format_version": 1, "workspace": {{"preferences": {{"proxy_mode": "{}",
          "proxy_url": "{}"}}}}}})",
                    c.mode, c.url));
    // No session bus: the proxy password's store answers at once that it cannot be reached.
    const std::string env = "VANTOR_WORKSPACE_FILE='" + document.string() +
                            "' DBUS_SESSION_BUS_ADDRESS='unix:path=" + (dir / "no-bus").string() +
                            "'";
    const test::ProbeRun run = test::run_probe("workspace load", env);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr(fmt::format(R"("proxy_url":"{}")", c.shown))) << c.url;
    EXPECT_THAT(run.out, Not(HasSubstr("s3"))) << c.url;
    // The start finds its data directory under this home, never the user's.
    const std::string home = "HOME='" + dir.path().string() + "' XDG_DATA_HOME='" +
                             (dir / "data").string() + "' XDG_CONFIG_HOME='" +
                             (dir / "config").string() + "' XDG_CACHE_HOME='" +
                             (dir / "cache").string() + "' ";
    const test::ProbeRun started = test::run_probe("state-start", home + env);
    EXPECT_THAT(started.out, Not(HasSubstr("s3"))) << c.url;
  }
}

TEST_F(StoreFixture, UnreachableCredentialStoreNeitherBlocksTheSaveNorLosesThePassword) {
  ASSERT_TRUE(store->write(kProxyPasswordKey, "kept"));
  store->set_available(false);
  WorkspaceFile f = file();
  auto loaded = load_workspace(f);
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->workspace.preferences.proxy_password, "");

  store->set_available(true);
  ASSERT_TRUE(save_workspace(f, loaded->workspace));  // nothing known to clear
  EXPECT_EQ(store->read(kProxyPasswordKey).value(), "kept");

  store->set_available(false);
  Workspace typed = loaded->workspace;
  typed.preferences.proxy_password = "new";
  typed.player_name = "Typed";
  // The document is saved; the store's failure is held apart, once.
  ASSERT_TRUE(save_workspace(f, typed));
  auto failure = f.proxy_password->take_store_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->full_text(), "The credential store is unavailable");
  EXPECT_FALSE(f.proxy_password->take_store_failure());
  EXPECT_THAT(test::read_file(path), HasSubstr("\"player_name\": \"Typed\""));
  EXPECT_THAT(test::read_file(path), ::testing::Not(HasSubstr("new")));
  store->set_available(true);
  ASSERT_TRUE(save_workspace(f, typed));  // the next save stores it
  EXPECT_EQ(store->read(kProxyPasswordKey).value(), "new");
}

TEST_F(StoreFixture, LeftoversOfInterruptedSavesAreRemovedByTheNextSave) {
  WorkspaceFile f = loaded_file();
  ASSERT_TRUE(save_workspace(f, sample()));
  // What twenty saves killed before their rename leave behind.
  for (int i = 0; i < 20; ++i) {
    auto left = platform::TempFile::create(path.parent_path(), kWorkspaceTempPrefix);
    ASSERT_TRUE(left);
    left->keep();
  }
  dir.write("config/.tmp-mine", "not a temporary of the save");
  ASSERT_TRUE(save_workspace(f, sample()));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".tmp-mine", "workspace.json"}));
}

// A save killed at any step leaves workspace.json whole, old or new, and the next save removes
// what the killed one left.
TEST_F(StoreFixture, ASaveKilledAtAnyStepLeavesTheOldOrTheNewWorkspace) {
  ASSERT_TRUE(save_workspace(loaded_file(), sample()));
  const auto before = test::snapshot_tree(dir.path());
  Workspace changed = sample();
  changed.player_name = "Changed";
  ASSERT_TRUE(save_workspace(loaded_file(), changed));
  const auto after = test::snapshot_tree(dir.path());
  ASSERT_NE(before, after);
  const auto put_back = [&] { ASSERT_TRUE(save_workspace(loaded_file(), sample())); };
  put_back();

  for (auto point : {platform::FaultPoint::Write, platform::FaultPoint::FsyncFile,
                     platform::FaultPoint::Rename, platform::FaultPoint::FsyncDir}) {
    const int kills = test::kill_at_each_step(
        point, [&] { return save_workspace(loaded_file(), changed).has_value(); },
        [&](int) {
          auto left = test::snapshot_tree(dir.path());
          for (const auto& rel : test::leftovers(left, {kWorkspaceTempPrefix})) left.entries.erase(rel);
          EXPECT_TRUE(left == before || left == after) << test::describe_difference(left, before);
          WorkspaceFile f = file();
          auto loaded = load_workspace(f);
          ASSERT_TRUE(loaded) << error_of(loaded);
          EXPECT_TRUE(loaded->workspace == normalize_workspace(sample()) ||
                      loaded->workspace == normalize_workspace(changed));
          ASSERT_TRUE(save_workspace(f, changed));
          EXPECT_EQ(test::snapshot_tree(dir.path()), after);
          put_back();
        });
    EXPECT_GT(kills, 0) << static_cast<int>(point);
  }
}

}  // namespace
}  // namespace vantor::launcher_state
