/*
 * Pins down which strings may become part of a path, where the data directory's folders lie and
 * how that directory is chosen. Single components follow a strict character rule, while relative
 * paths may nest but must not climb out of their base; the layout functions apply these two rules
 * to the text they are given. The data-directory test changes the environment and the current
 * directory, which belong to the whole process, and does so through scope guards.
 */
#include "launcher_state/store/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantor::launcher_state {
namespace {

// Success gives an empty string, so comparing with an expected message also fails when the call
// was wrongly accepted.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error().full_text();
}

// Runs with the current directory set to `dir`, restoring it afterwards.
struct ScopedCwd {
  // The initializer saves the old directory before the body changes it; the reverse would restore
  // the wrong one.
  explicit ScopedCwd(const fs::path& dir) : old(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old); }
  fs::path old;
};

TEST(CheckPathComponent, AcceptsSafeNamesAndQuotesRefusals) {
  // Just "." and ".." are special among dot names, so "..." and "a..b" pass. "CON" passes too:
  // names reserved on Windows are not singled out.
  for (std::string_view ok : {"1.21.4", "0.16.9+build.1", "_x", "...", ".hidden", "a..b", "CON"})
    EXPECT_TRUE(check_path_component(ok)) << ok;

  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  // The second column is the text as the message shows it. Visible characters such as "é" are
  // refused but printed as they are, while controls and invisible characters become escapes. The
  // explicit length 5 keeps the NUL inside the view.
  const Case refused[] = {
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"a b", R"("a b")"},
      {"a/b", R"("a/b")"},
      {"a\\b", R"("a\\b")"},
      {"C:", R"("C:")"},
      {"été", R"("été")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"cr\r\nlf", R"("cr\r\nlf")"},
      {std::string_view("nul\0x", 5), R"("nul\0x")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"nbsp\u00a0", R"("nbsp\u{a0}")"},
      {"bom\ufeff", R"("bom\u{feff}")"},
  };
  for (const auto& c : refused) {
    auto r = check_path_component(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full_text(), "Invalid path component: " + std::string(c.shown));
  }
}

TEST(JoinRelativePath, AppendsSafePathsUnchangedAndRefusesEscapes) {
  const fs::path base = "/data/libraries";
  for (std::string_view ok :
       {"com/example/lib/1.0/lib-1.0.jar", "a//b", "a/", "a/./b", "a/.", "...", ".x/y"}) {
    auto r = join_relative_path(base, ok);
    ASSERT_TRUE(r) << ok << ": " << error_of(r);
    // Compared as native strings because fs::path equality works by element and would treat "a//b"
    // and "a/b" as the same.
    EXPECT_EQ(r->native(), "/data/libraries/" + std::string(ok));
  }
  // A "." is refused at the front but accepted later, as in "a/./b" above. A ".." is refused in
  // any position, even in "a/.." which stays within the base.
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "", "/a", "//server/share", "./a", ".", "a/../b", "..", "a/..", "a\\b", "C:a",
           std::string_view("a\0b", 3)}) {
    auto r = join_relative_path(base, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().full_text(), "Unsafe relative path: " + quoted_text(bad));
  }
}

TEST(Layout, JoinsUnderTheDataDirectory) {
  const fs::path data = "/d";
  EXPECT_EQ(instance_dir(data, 42), "/d/instances/42");
  EXPECT_EQ(instance_dir(data, 1000), "/d/instances/1000");
  EXPECT_EQ(instance_game_dir(data, 7), "/d/instances/7/game");
  EXPECT_EQ(instance_log_path(data, 7), "/d/instances/7/launcher.log");
  EXPECT_EQ(versions_dir(data), "/d/versions");
  EXPECT_EQ(libraries_dir(data), "/d/libraries");
  EXPECT_EQ(assets_dir(data), "/d/assets");
  EXPECT_EQ(runtimes_dir(data), "/d/runtimes");
  // Functions that take text return a Result, since the text may be refused; those that take just
  // a numeric id cannot fail this way.
  EXPECT_EQ(version_dir(data, "1.21.4").value(), "/d/versions/1.21.4");
  EXPECT_EQ(error_of(version_dir(data, "../x")), "Invalid path component: \"../x\"");
  EXPECT_EQ(library_path(data, "a/b.jar").value(), "/d/libraries/a/b.jar");
  EXPECT_EQ(error_of(library_path(data, "/etc/passwd")), "Unsafe relative path: \"/etc/passwd\"");
  EXPECT_EQ(versions_dir(data, "1.21.4").value(), "/d/versions/1.21.4");
  EXPECT_EQ(error_of(join_safe_path("a b")), "Invalid path component: \"a b\"");
}

TEST(DataDir, EnvironmentOverridesConfiguredOverridesDefault) {
  test::TempDir dir;
  ScopedCwd cwd(dir.path());
  // Read back from the system instead of using dir.path(), which may differ if the temporary
  // directory is reached through a symbolic link.
  const fs::path here = fs::current_path();
  test::ScopedEnv xdg_data("XDG_DATA_HOME", "/xdg/share");
  test::ScopedEnv xdg_config("XDG_CONFIG_HOME", "/xdg/config");
  Preferences configured;
  configured.data_directory = "/mc";
  Preferences relative;
  relative.data_directory = "MC";
  {
    // A variable that is set but empty still counts as an override and means the current
    // directory.
    test::ScopedEnv env(kDataDirVariable, "");
    EXPECT_EQ(resolve_data_dir().value(), here);
  }
  {
    // A relative value is resolved against the current directory here, whereas a relative
    // configured directory is refused below.
    test::ScopedEnv env(kDataDirVariable, "games");
    EXPECT_EQ(resolve_data_dir().value(), here / "games");
    EXPECT_EQ(choose_data_dir(relative).value(), here / "games");
  }
  {
    test::ScopedEnv env(kDataDirVariable, "/srv/games");
    EXPECT_EQ(choose_data_dir(configured).value(), "/srv/games");
  }
  // With the variable removed, the configured directory decides, and after it the default under
  // XDG_DATA_HOME.
  test::ScopedEnv unset(kDataDirVariable, nullptr);
  EXPECT_EQ(resolve_data_dir().value(), "/xdg/share/Morrowfen/Vantor/data");
  EXPECT_EQ(choose_data_dir(Preferences()).value(), "/xdg/share/Morrowfen/Vantor/data");
  EXPECT_EQ(choose_data_dir(configured).value(), "/mc");
  EXPECT_EQ(error_of(choose_data_dir(relative)),
            "The configured game-data directory must be an absolute path");
}

}  // namespace
}  // namespace vantor::launcher_state
