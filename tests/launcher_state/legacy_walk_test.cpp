// The legacy file at the default workspace location, as the workspace load meets it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher_state/legacy_import.h"
#include "launcher_state/store/paths.h"
#include "launcher_state/workspace_file.h"
#include "launcher_state/workspace_model.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

// Gives an empty string on success, so comparing it with an expected message also fails when the
// load unexpectedly works.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error().full_text();
}

// A run with no location overrides and the application data folders inside a temporary one.
class LegacyWalk : public ::testing::Test {
 protected:
  // Both location variables are handled first, so a value set on the developer's machine cannot
  // steer the tests away from the temporary folders.
  LegacyWalk()
      : data_dir_(kDataDirVariable, nullptr),
        workspace_file_(kWorkspaceFileVariable, nullptr),
        local_("XDG_DATA_HOME", (dir_ / "local").c_str()),
        roaming_("XDG_CONFIG_HOME", (dir_ / "roaming").c_str()) {}

  // The index is the place in the search order; only 0 and 1 exist. These folder names have to
  // match the ones the path resolution looks in.
  fs::path candidate(size_t index) const {
    const char* folders[] = {"dev.morrowfen.launcher", "MorrowfenLauncher"};
    return dir_ / "roaming" / folders[index] / "data" / "app.ron";
  }
  fs::path workspace_json() const {
    return dir_ / "roaming" / "Morrowfen" / "Vantor" / "config" / "workspace.json";
  }
  // Puts a fixture of tests/fixtures/legacy/ at a candidate's place.
  fs::path place(size_t index, std::string_view fixture) const {
    const fs::path path = candidate(index);
    fs::create_directories(path.parent_path());
    // Without an overwrite option the copy throws if the target exists, so a test that places a
    // fixture at the same index again must remove the old one first.
    fs::copy_file(test::fixture_path("legacy/" + std::string(fixture) + "/app.ron"), path);
    return path;
  }

  // Resolves the location anew on every call, as a fresh start would, so a changed variable or
  // file takes effect. The resolved file stays in file_ for the tests to inspect or to save
  // through.
  Result<LoadedWorkspace> load() {
    auto file = resolve_workspace_file(std::make_shared<platform::MemoryCredentialStore>());
    if (!file) return std::unexpected(file.error());
    file_ = std::move(*file);
    return load_workspace(file_);
  }

  // Must stay declared before the environment members: members are built in declaration order, and
  // two of those take their paths from it. Destruction runs in reverse, so the folder outlives
  // them.
  test::TempDir dir_;
  test::ScopedEnv data_dir_, workspace_file_, local_, roaming_;
  WorkspaceFile file_;
};

// The full fixture pins the mapping field by field, so a legacy field that is lost or misread
// shows up here.
TEST_F(LegacyWalk, SecondCandidateIsImportedWhenTheFirstIsAbsent) {
  const fs::path second = place(1, "full");
  auto loaded = load();
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->source, (LoadSource{LoadSource::Kind::Legacy, second}));
  EXPECT_TRUE(file_.loaded);

  const Workspace& w = loaded->workspace;
  ASSERT_EQ(w.instances.size(), 4u);
  EXPECT_EQ(w.instances[0].loader, Loader::Vanilla);
  EXPECT_EQ(w.instances[1].loader, Loader::Fabric);
  EXPECT_EQ(w.instances[2].loader, Loader::NeoForge);
  EXPECT_EQ(w.instances[3].loader, Loader::Forge);
  EXPECT_TRUE(w.instances[0].runtime.is_java());
  ASSERT_TRUE(w.instances[2].runtime.is_norvale());
  EXPECT_EQ(*w.instances[2].runtime.build(),
            (game::norvale::Build{"0.4.2", "v0.4.2", "abc  norvale.jar\n", "c2lnbmF0dXJl"}));
  // Its build came before its engine.
  ASSERT_TRUE(w.instances[3].runtime.is_norvale());
  EXPECT_EQ(w.instances[3].runtime.build()->tag, "v0.4.1");
  EXPECT_EQ(w.selected, std::optional<InstanceId>(2));
  EXPECT_EQ(w.memory_gb, 6u);
  EXPECT_FALSE(w.keep_open);
  EXPECT_EQ(w.player_name, "Steve");
  ASSERT_TRUE(w.lumwing_account);
  EXPECT_EQ(w.lumwing_account->provider.url, "https://auth.lumwing.test");
  EXPECT_TRUE(w.lumwing_account->remember);
  EXPECT_EQ(w.preferences.sort, SortOrder::Name);
  EXPECT_EQ(w.preferences.proxy_mode, ProxyMode::Custom);
  // 14.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(w.preferences.console_font_size, 14.5f);
  EXPECT_EQ(w.preferences.pre_launch, "echo \"start\"");
  EXPECT_EQ(w.preferences.environment, "A=1\nB=2");
  EXPECT_EQ(w.instance_groups, (InstanceMap<std::string>{{2, "Mods"}, {7, "Mods"}}));
  EXPECT_EQ(w.instance_settings.at(2).memory_gb, std::optional<uint32_t>(8));
  // An override left unset must stay empty instead of taking a default, while the same entry still
  // carries its memory setting.
  EXPECT_EQ(w.instance_settings.at(2).java_path, std::nullopt);
  EXPECT_TRUE(w.instance_settings.at(2).linux.gamemode);
  EXPECT_EQ(w.instance_settings.at(5).java_path,
            std::optional<std::string>("/opt/java21/bin/java"));
  EXPECT_EQ(w.instance_providers, (InstanceMap<InstanceProvider>{{1, InstanceProvider::Local},
                                                                 {2, InstanceProvider::Modrinth},
                                                                 {7, InstanceProvider::Ftb}}));
  // One above 7, the highest id in the maps checked before it, so a new instance cannot take an id
  // already in use.
  EXPECT_EQ(w.next_id, 8u);
}

TEST_F(LegacyWalk, AFirstCandidateWithoutAppMovesOnToTheSecond) {
  for (const std::string_view first : {"no_app", "empty_map"}) {
    // Clears the previous round's files, since placing a fixture over an existing one would throw.
    fs::remove_all(dir_ / "roaming");
    place(0, first);
    const fs::path second = place(1, "implicit_some");
    auto loaded = load();
    ASSERT_TRUE(loaded) << first << ": " << error_of(loaded);
    EXPECT_EQ(loaded->source, (LoadSource{LoadSource::Kind::Legacy, second})) << first;
    const Workspace& w = loaded->workspace;
    ASSERT_EQ(w.instances.size(), 1u);
    EXPECT_EQ(w.instances[0].name, "Bare");
    EXPECT_EQ(w.selected, std::optional<InstanceId>(3));
    ASSERT_TRUE(w.lumwing_account);
    EXPECT_EQ(w.lumwing_account->profile.name, "Alex");
    EXPECT_EQ(w.instance_settings.at(3).memory_gb, std::optional<uint32_t>(4));
  }
}

// A candidate is present but has no `app` entry, and the second is absent. Running out of
// candidates is not an error: the load falls back to the default.
TEST_F(LegacyWalk, NoCandidateAtAllGivesTheDefaultWorkspace) {
  place(0, "no_app");
  auto loaded = load();
  ASSERT_TRUE(loaded) << error_of(loaded);
  EXPECT_EQ(loaded->source.kind, LoadSource::Kind::Default);
  // The expected side is normalized as well, because that is the form the load returns.
  EXPECT_EQ(loaded->workspace, normalize_workspace(default_workspace()));
}

// A readable second candidate is in place each time, so getting the error proves that the walk did
// not skip ahead and silently import older or other data.
TEST_F(LegacyWalk, AFaultyFirstCandidateStopsTheWalk) {
  struct Case {
    std::string fixture;
    std::string error;  // after the candidate's path
  };
  const std::vector<Case> cases = {
      {"bad_app",
       "Cannot import legacy workspace at {}: unknown variant `fabric`, expected one of "
       "`Vanilla`, `Fabric`, `Forge`, `NeoForge` at line 3 column 36"},
      {"not_utf8", "Cannot read legacy settings at {}: invalid UTF-8 at line 2 column 31"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "roaming");
    const fs::path first = place(0, c.fixture);
    place(1, "full");
    const std::string before = test::read_file(first);
    auto loaded = load();
    // The pattern comes from the table, not from a constant, so fmt needs it marked as a runtime
    // format; {} receives the candidate's path.
    EXPECT_EQ(error_of(loaded), fmt::format(fmt::runtime(c.error), first.string()));
    EXPECT_FALSE(file_.loaded);
    EXPECT_EQ(test::read_file(first), before);
  }
}

TEST_F(LegacyWalk, AnAppEntryThatIsNotAStringMakesTheFileUnreadable) {
  const fs::path first = candidate(0);
  // In the second line four blanks, the quoted key, the colon and a blank fill columns 1 to 11, so
  // the record that stands where a string belongs opens at column 12.
  dir_.write(fs::relative(first, dir_.path()).string(), "{\n    \"app\": (memory_gb: 8),\n}\n");
  place(1, "full");
  EXPECT_EQ(error_of(load()), "Cannot read legacy settings at " + first.string() +
                                  ": expected a string at line 2 column 12");
}

// Something that exists but is no regular file is an error, not an absent candidate, so the usable
// second one is not tried.
TEST_F(LegacyWalk, ACandidateThatIsADirectoryEndsTheLoad) {
  fs::create_directories(candidate(0));
  place(1, "full");
  EXPECT_EQ(error_of(load()), "Workspace path " + candidate(0).string() + " is not a regular file");
}

TEST_F(LegacyWalk, ImportWritesNothingAndRunsAgainOnTheNextStart) {
  const fs::path second = place(1, "full");
  const auto before = test::read_file(second);
  const auto stamp = fs::last_write_time(second);
  // Because nothing is saved in between, the second round has to find and import the same file
  // again.
  for (int start = 0; start < 2; ++start) {
    auto loaded = load();
    ASSERT_TRUE(loaded) << error_of(loaded);
    EXPECT_EQ(loaded->source.kind, LoadSource::Kind::Legacy);
  }
  EXPECT_EQ(test::read_file(second), before);
  EXPECT_EQ(fs::last_write_time(second), stamp);
  EXPECT_FALSE(fs::exists(workspace_json()));
  // Stricter than the check on the file: not even the folder for the new workspace may be created
  // by a load.
  EXPECT_FALSE(fs::exists(dir_ / "roaming" / "Morrowfen"));
}

TEST_F(LegacyWalk, NoCandidateIsOpenedWhenTheLocationComesFromTheEnvironment) {
  // Opening this candidate would fail the load: it is a directory.
  fs::create_directories(candidate(0));
  place(1, "full");
  const fs::path data = dir_ / "games";
  {
    // Limited to its block, so that the next block tests the workspace variable on its own.
    test::ScopedEnv set(kDataDirVariable, data.c_str());
    auto loaded = load();
    ASSERT_TRUE(loaded) << error_of(loaded);
    // The candidates are left out when the location is resolved, so the load has none to try.
    EXPECT_TRUE(file_.legacy_candidates.empty());
    EXPECT_EQ(loaded->source.kind, LoadSource::Kind::Default);
    EXPECT_EQ(loaded->workspace, normalize_workspace(default_workspace()));
  }
  {
    test::ScopedEnv set(kWorkspaceFileVariable, (data / "elsewhere.json").c_str());
    auto loaded = load();
    ASSERT_TRUE(loaded) << error_of(loaded);
    EXPECT_EQ(loaded->source.kind, LoadSource::Kind::Default);
  }
}

TEST_F(LegacyWalk, ASavedWorkspaceIsReadInsteadOfTheLegacyFile) {
  place(0, "full");
  auto first = load();
  ASSERT_TRUE(first) << error_of(first);
  ASSERT_EQ(first->source.kind, LoadSource::Kind::Legacy);
  // Saves through the file_ that the legacy load filled, so the workspace lands at the location
  // the next load resolves.
  ASSERT_TRUE(save_workspace(file_, first->workspace));
  // The legacy file would now fail the load if it were read.
  fs::remove(candidate(0));
  fs::create_directories(candidate(0));
  auto next = load();
  ASSERT_TRUE(next) << error_of(next);
  EXPECT_EQ(next->source.kind, LoadSource::Kind::File);
  // The whole workspace must survive the trip from legacy import through saving and reading back.
  EXPECT_EQ(next->workspace, first->workspace);
}

}  // namespace
}  // namespace vantor::launcher_state
