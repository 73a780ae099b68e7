/*
 * Checks the search for Java runtimes, from resolving a single path to the sorted list of
 * installed ones. The tests build small trees in a temporary directory and compare the paths,
 * error texts and run counts that come back. The directory walks differ in how they treat links,
 * nested runtimes and a missing root, so what holds for one does not carry over to another. The
 * DiscoverInstalledJavas tests join the steps: candidates are gathered, probed, merged by
 * canonical path and sorted by major version.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "game/java/discovery.h"
#include "java_test_support.h"
#include "platform/system_info.h"
#include "support/temp_dir.h"

namespace vantor::game::java {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Results are canonical paths, while the temporary directory may lie behind a link. The file must
// exist, or canonical throws.
fs::path real(const fs::path& p) { return fs::canonical(p); }

TEST(ResolveJavaLaunchExecutable, TakesAHomeOrTheExecutable) {
  test::TempDir dir;
  auto jvm = test::make_fake_jvm(dir / "jdk", test::fake_java(17));
  const JavaExecutables expected{real(jvm.java()), real(jvm.java())};
  EXPECT_EQ(resolve_java_launch_executable(jvm.home).value(), expected);
  EXPECT_EQ(resolve_java_launch_executable(jvm.java()).value(), expected);
  fs::create_symlink(jvm.home, dir / "current");
  EXPECT_EQ(resolve_java_launch_executable(dir / "current").value(), expected);

  struct Case {
    fs::path path;
    std::string message;
  };
  // The file with the wrong case exists, so its refusal comes from comparing the exact name and
  // not from a missing file.
  dir.write("jdk/bin/Java", "");
  const Case cases[] = {
      {jvm.home / "bin" / "javac", "Java executable must be named java"},
      {jvm.home / "bin" / "Java", "Java executable must be named java"},
      {jvm.home / "bin" / "java.exe", "Java executable must be named java"},
      {dir / "nothing" / "java", "Java executable not found: " + (dir / "nothing/java").string()},
      {dir / "empty-home", "Java executable not found: " + (dir / "empty-home/bin/java").string()},
      {"", "Java executable has no parent directory"},
  };
  // An existing directory counts as a home and gets bin/java appended, which is why the message
  // for empty-home ends that way.
  fs::create_directory(dir / "empty-home");
  for (const Case& c : cases) {
    auto r = resolve_java_launch_executable(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().full_text(), c.message);
  }
}

TEST(HasJavac, LooksBesideTheExecutable) {
  test::TempDir dir;
  auto jre = test::make_fake_jvm(dir / "jre", test::fake_java(17));
  auto jdk = test::make_fake_jvm(dir / "jdk", test::fake_java(17).with_javac());
  fs::create_directories(dir / "odd/bin/javac");
  EXPECT_FALSE(has_javac(jre.java()));
  EXPECT_TRUE(has_javac(jdk.java()));
  EXPECT_FALSE(has_javac(dir / "odd/bin/java"));
  EXPECT_FALSE(has_javac("/"));
}

TEST(ManagedRuntimeName, NamesMajorPlatformAndKind) {
  const std::string arch(platform::system_info().arch_short);
  EXPECT_EQ(managed_runtime_name(17, false), "temurin-17-linux-" + arch);
  EXPECT_EQ(managed_runtime_name(21, true), "temurin-21-linux-" + arch + "-jdk");
}

TEST(ListJavaExecutables, SkipsEmptyAndRelativeEntries) {
  std::vector<fs::path> out{"/first/java"};
  // Split at the colons this gives /usr/bin, an empty entry, bin, ./x, /opt/jdk/bin/ and /usr/bin.
  // The empty and the two relative entries are dropped. The repeated /usr/bin stays, as duplicates
  // are not removed at this step.
  list_java_executables("/usr/bin::bin:./x:/opt/jdk/bin/:/usr/bin", out);
  EXPECT_THAT(out,
              ElementsAre("/first/java", "/usr/bin/java", "/opt/jdk/bin/java", "/usr/bin/java"));
}

TEST(FindJavaHomes, ExaminesTwoLevelsAndFollowsLinks) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  test::make_fake_jvm(root / "vendor/jdk-17", test::fake_java(17));
  test::make_fake_jvm(root / "vendor/jdk-21", test::fake_java(21));
  // A runtime that holds another runtime: only its own executable is reported.
  test::make_fake_jvm(root / "outer", test::fake_java(17));
  test::make_fake_jvm(root / "outer/nested", test::fake_java(8));
  // Three levels down is too deep.
  test::make_fake_jvm(root / "a/b/c", test::fake_java(11));
  // A macOS bundle.
  test::make_fake_jvm(root / "mac.jdk/Contents/Home", test::fake_java(21));
  test::make_fake_jvm(dir / "elsewhere/jdk", test::fake_java(25));
  // The link counts as a level like a plain folder: linked is the first and jdk the second, so
  // this runtime is found.
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");

  CancelFlag cancel;
  auto found = find_java_homes(root, cancel);
  ASSERT_TRUE(found);
  // Unordered, as directory iteration has no fixed order. mac.jdk/Contents/Home lies three folders
  // down like a/b/c, so the bundle layout and not the depth lets it in. The linked runtime keeps
  // its path through the link.
  EXPECT_THAT(*found,
              UnorderedElementsAre(root / "vendor/jdk-17/bin/java", root / "vendor/jdk-21/bin/java",
                                   root / "outer/bin/java", root / "mac.jdk/Contents/Home/bin/java",
                                   root / "linked/jdk/bin/java"));
  // A missing root is an empty success here, whereas find_runtime_java_executables reports an
  // error.
  EXPECT_TRUE(find_java_homes(dir / "missing", cancel).value().empty());
  cancel.cancel();
  EXPECT_TRUE(find_java_homes(root, cancel).error().is_cancelled());
}

TEST(FindJavaHomes, ExaminesAtMost512Directories) {
  test::TempDir dir;
  // The root and 511 children are examined; the 512th child (taken last) is not.
  for (int i = 0; i < 512; ++i) fs::create_directories(dir / "root" / fmt::format("d{:03}", i));
  CancelFlag cancel;
  auto all = find_java_homes(dir / "root", cancel);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  int reported = 0;
  for (int i = 0; i < 512; ++i) {
    test::make_fake_jvm(dir / "root" / fmt::format("d{:03}", i), test::fake_java(17));
  }
  auto found = find_java_homes(dir / "root", cancel);
  ASSERT_TRUE(found);
  reported = static_cast<int>(found->size());
  // The root is one of the 512 examined directories, which leaves 512 - 1 = 511 children. Reaching
  // the limit is not an error.
  EXPECT_EQ(reported, 511);
}

TEST(FindRuntimeJavaExecutables, FindsBinJavaInRealFoldersOnly) {
  test::TempDir dir;
  const fs::path root = dir / "rt";
  dir.write("rt/jdk/bin/java", "");
  dir.write("rt/jdk/jre/bin/java", "");
  dir.write("rt/other/bin/Java", "");
  dir.write("rt/other/java", "");
  fs::create_directories(dir / "rt/dirs/bin/java");
  dir.write("elsewhere/bin/java", "");
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  auto found = find_runtime_java_executables(root);
  ASSERT_TRUE(found) << found.error().full_text();
  // This walk reports the jre nested in the jdk and does not follow the link, both unlike
  // find_java_homes. A directory named java and a java outside bin do not count.
  EXPECT_THAT(*found, ElementsAre(root / "jdk/bin/java", root / "jdk/jre/bin/java"));

  auto missing = find_runtime_java_executables(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "Reading " + (dir / "none").string() + ": No such file or directory (os error 2)");
}

TEST(FindJavaExecutables, SearchesWithinDepthAndBudget) {
  test::TempDir dir;
  dir.write("r/a/java", "");
  dir.write("r/b/bin/java", "");
  dir.write("r/b/bin/Java", "");
  dir.write("r/c/d/e/java", "");
  dir.write("elsewhere/java", "");
  fs::create_directory_symlink(dir / "elsewhere", dir / "r/linked");
  CancelFlag cancel;
  std::vector<fs::path> found;
  uint32_t budget = 4096;
  // Depth 3 includes the starting folder: r, r/b and r/b/bin are searched, while r/c/d/e would be
  // a fourth level. Links are not followed.
  ASSERT_TRUE(find_java_executables(dir / "r", 3, found, budget, cancel));
  EXPECT_THAT(found, UnorderedElementsAre(dir / "r/a/java", dir / "r/b/bin/java"));

  found.clear();
  // The budget is passed by reference and counted down. Two is too few for this tree, yet running
  // out is a success.
  uint32_t small = 2;
  ASSERT_TRUE(find_java_executables(dir / "r", 5, found, small, cancel));
  EXPECT_EQ(small, 0u);
  cancel.cancel();
  EXPECT_TRUE(find_java_executables(dir / "r", 5, found, budget, cancel).error().is_cancelled());
}

TEST(InspectJavaExecutable, ReportsResolutionAndProbeFailures) {
  test::TempDir dir;
  auto broken = test::make_fake_jvm(dir / "j", test::fake_java(17).with_exit(1));
  CancelFlag cancel;
  EXPECT_EQ(inspect_java_executable(dir / "nothing/java", 1024, 2, {}, cancel).error().full_text(),
            "Java executable not found: " + (dir / "nothing/java").string());
  // A home is passed in, yet the message names the canonical executable that was started.
  EXPECT_EQ(inspect_java_executable(broken.home, 1024, 2, {}, cancel).error().full_text(),
            "Java version probe failed for " + real(broken.java()).string() + " (exit code: 1)");
}

// Gives the tests a private directory and an environment without JAVA_HOME, so that a runtime
// configured on the machine does not become a candidate that way.
class DiscoverInstalledJavas : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv no_java_home{"JAVA_HOME", nullptr};
};

TEST_F(DiscoverInstalledJavas, ListsEachRuntimeOnceHighestFirst) {
  const fs::path base = dir / "data";
  auto managed =
      test::make_fake_jvm(base / "runtimes" / managed_runtime_name(21, false), test::fake_java(21));
  auto home = test::make_fake_jvm(dir / "jdk17", test::fake_java(17));
  auto on_path = test::make_fake_jvm(dir / "jdk25", test::fake_java(25));
  auto broken = test::make_fake_jvm(dir / "broken", test::fake_java(11).with_exit(3));
  test::ScopedEnv java_home("JAVA_HOME", home.home.c_str());
  // PATH repeats the JAVA_HOME runtime and adds a new one, one whose probe exits with 3, an empty
  // entry and a relative one. The last three must drop out without failing the search.
  const std::string path = home.java().parent_path().string() + ":" +
                           on_path.java().parent_path().string() + ":" +
                           broken.java().parent_path().string() + "::relative";
  test::ScopedEnv path_env("PATH", path.c_str());

  CancelFlag cancel;
  auto found = discover_installed_javas(base, cancel);
  ASSERT_TRUE(found) << found.error().full_text();
  std::vector<DiscoveredJava> ours;
  // The machine may have runtimes of its own, so the comparison keeps to the temporary directory.
  // Reported paths are canonical, so the filter relies on that directory's path having no links in
  // it.
  for (const auto& j : *found) {
    if (j.path.string().starts_with(dir.path().string())) ours.push_back(j);
  }
  EXPECT_THAT(ours, ElementsAre(DiscoveredJava{real(on_path.java()), 25},
                                DiscoveredJava{real(managed.java()), 21},
                                DiscoveredJava{real(home.java()), 17}));
  // JAVA_HOME and PATH name the same runtime: it is started once.
  EXPECT_EQ(home.runs(), 1);
  EXPECT_TRUE(std::is_sorted(found->begin(), found->end(),
                             [](const auto& a, const auto& b) { return a.major > b.major; }));
  if (fs::exists(test::kRealJava17)) {
    EXPECT_NE(std::find(found->begin(), found->end(), DiscoveredJava{real(test::kRealJava17), 17}),
              found->end());
  }
}

TEST_F(DiscoverInstalledJavas, ProbesAtMost64Candidates) {
  std::string path;
  std::vector<test::FakeJvm> jvms;
  for (int i = 0; i < 65; ++i) {
    jvms.push_back(test::make_fake_jvm(dir / fmt::format("j{}", i), test::fake_java(17)));
    path += (i ? ":" : "") + jvms.back().java().parent_path().string();
  }
  test::ScopedEnv path_env("PATH", path.c_str());
  CancelFlag cancel;
  auto found = discover_installed_javas(dir / "data", cancel);
  ASSERT_TRUE(found) << found.error().full_text();
  // A total of 64 means that the PATH entries used up the limit before other places added a
  // candidate. They are taken in PATH order, so entry 63 is the last one started.
  EXPECT_EQ(found->size(), 64u);
  EXPECT_EQ(jvms[63].runs(), 1);
  EXPECT_EQ(jvms[64].runs(), 0);
}

TEST_F(DiscoverInstalledJavas, CancellationIsAnErrorNotAPartialList) {
  CancelFlag cancel;
  cancel.cancel();
  auto found = discover_installed_javas(dir / "data", cancel);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(), "Operation cancelled");
}

}  // namespace
}  // namespace vantor::game::java
