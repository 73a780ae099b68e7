/*
 * Checks how a Java executable is chosen for a required major version, with shell scripts in a
 * temporary directory posing as JVMs; the last test uses a real Java 17 where one exists. The
 * fixture starts with JAVA_HOME and PATH neutralised, and each test adds just the candidates it
 * wants seen. Requests go through ensure(), whose hooks record progress labels in stages and
 * download requests in installs. A test can therefore check which path came back and also whether
 * an installation was attempted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/java/discovery.h"
#include "game/java/resolution.h"
#include "java_test_support.h"
#include "support/temp_dir.h"

namespace vantor::game::java {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Canonical form lets results compare equal when the temporary directory is itself reached through
// a link. The call throws if the file is missing, so use it while the fake JVM still exists.
fs::path real(const fs::path& p) { return fs::canonical(p); }

class EnsureJavaRuntime : public ::testing::Test {
 protected:
  test::TempDir dir;
  // These two keep the host's own Java out of the search. Tests that need either variable set it
  // again with a ScopedEnv in their body.
  test::ScopedEnv no_java_home{"JAVA_HOME", nullptr};
  test::ScopedEnv empty_path{"PATH", ""};
  std::vector<std::string> stages;
  int installs = 0;
  CancelFlag cancel;

  // Both lambdas capture this, so the hooks must not outlive the fixture. The install hook returns
  // a path that need not exist, which is why its result is compared without real().
  detail::ResolutionHooks hooks() {
    return {[this](std::string label) { stages.push_back(std::move(label)); },
            [this]() -> Result<fs::path> {
              ++installs;
              return fs::path("/installed/bin/java");
            }};
  }
  // With the defaults a call is a purely local search in which a JRE is good enough.
  Result<fs::path> ensure(uint32_t major, std::optional<fs::path> override_path = std::nullopt,
                          bool allow_download = false, bool require_jdk = false) {
    return detail::ensure_java_runtime(cancel, dir / "data", major, override_path, allow_download,
                                       require_jdk, hooks());
  }
  // Only builds the path; a test creates the runtime there if it wants one. The name comes from
  // managed_runtime_name, so the tests follow the directory scheme of the code under test.
  fs::path managed(uint32_t major, bool jdk) {
    return dir / "data" / "runtimes" / managed_runtime_name(major, jdk);
  }
};

TEST_F(EnsureJavaRuntime, RefusesMajorZeroBeforeAnythingElse) {
  // Cancelling first fixes the order of the checks: major 0 still gets its own message, while a
  // valid major reports the cancellation.
  cancel.cancel();
  EXPECT_EQ(ensure(0).error().full_text(), "Invalid required Java major version");
  EXPECT_EQ(ensure(17).error().full_text(), "Operation cancelled");
  EXPECT_EQ(installs, 0);
}

TEST_F(EnsureJavaRuntime, UsesOnlyTheOverride) {
  auto jdk17 = test::make_fake_jvm(dir / "jdk17", test::fake_java(17).with_javac());
  auto jre17 = test::make_fake_jvm(dir / "jre17", test::fake_java(17));
  auto broken = test::make_fake_jvm(dir / "broken", test::fake_java(17).with_exit(2));
  test::make_fake_jvm(managed(21, false), test::fake_java(21));

  // An override may name a Java home or the executable itself; both forms end at bin/java.
  EXPECT_EQ(ensure(17, jdk17.home).value(), real(jdk17.java()));
  EXPECT_EQ(ensure(17, jre17.java()).value(), real(jre17.java()));
  // A managed runtime of the right major is no fallback for a wrong override.
  EXPECT_EQ(ensure(21, jre17.home).error().full_text(),
            "Java override " + jre17.home.string() +
                " is Java 17, but this Minecraft version requires Java 21");
  // The major is right here, so the lack of javac alone causes the refusal.
  EXPECT_EQ(ensure(17, jre17.home, false, true).error().full_text(),
            "Norvale preparation requires a full JDK 17; the Java override has no javac");
  EXPECT_EQ(ensure(17, jdk17.home, false, true).value(), real(jdk17.java()));
  // This script prints valid Java 17 output and then exits with 2, so the exit code decides, not
  // the text.
  EXPECT_EQ(ensure(17, broken.home).error().full_text(),
            "Cannot use Java override " + broken.home.string() +
                ": Java version probe failed for " + real(broken.java()).string() +
                " (exit code: 2)");
  // The file exists and is executable; its name alone rules it out.
  EXPECT_EQ(ensure(17, jdk17.home / "bin" / "javac").error().full_text(),
            "Java executable must be named java");
  // Downloads are allowed in this call, yet a missing override must not turn into an installation,
  // as the count below confirms.
  EXPECT_EQ(ensure(17, dir / "none" / "java", true).error().full_text(),
            "Java executable not found: " + (dir / "none" / "java").string());
  EXPECT_EQ(installs, 0);
  // No label was reported because an override bypasses the search altogether.
  EXPECT_TRUE(stages.empty());
}

TEST_F(EnsureJavaRuntime, ARelativeOverrideIsNeverRun) {
  // A java in the working directory would otherwise be what runs.
  test::make_fake_jvm(dir / "cwd", test::fake_java(17));
  const fs::path before = fs::current_path();
  // From this directory "java" and "./java" name a working executable, so a refusal cannot be put
  // down to a missing file.
  fs::current_path(dir / "cwd" / "bin");
  for (const char* relative : {"java", "./java", "bin/java"}) {
    auto refused = ensure(17, fs::path(relative));
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error().full_text(),
              std::string("Java override ") + relative + " is not an absolute path");
  }
  // The working directory belongs to the whole process, so later tests would inherit the change.
  fs::current_path(before);
  EXPECT_EQ(installs, 0);
}

TEST_F(EnsureJavaRuntime, PrefersTheManagedRuntimeThenJavaHomeThenPath) {
  // All three candidates satisfy the request, so only precedence separates them. Removing the
  // winner after each call exposes the next one and shows that a deleted runtime is not returned
  // again.
  auto managed17 = test::make_fake_jvm(managed(17, false), test::fake_java(17));
  auto home17 = test::make_fake_jvm(dir / "home17", test::fake_java(17));
  auto path17 = test::make_fake_jvm(dir / "path17", test::fake_java(17));
  test::ScopedEnv java_home("JAVA_HOME", home17.home.c_str());
  const std::string path = path17.java().parent_path().string();
  test::ScopedEnv path_env("PATH", path.c_str());

  EXPECT_EQ(ensure(17).value(), real(managed17.java()));
  // Checked after a single call, since stages gathers labels across calls.
  EXPECT_THAT(stages, ElementsAre("Looking for Java 17"));
  fs::remove_all(managed(17, false));
  EXPECT_EQ(ensure(17).value(), real(home17.java()));
  fs::remove_all(home17.home);
  EXPECT_EQ(ensure(17).value(), real(path17.java()));
}

TEST_F(EnsureJavaRuntime, PassesOverAJreWhenAJdkIsRequired) {
  auto jre = test::make_fake_jvm(dir / "jre", test::fake_java(21));
  auto other = test::make_fake_jvm(dir / "other", test::fake_java(17).with_javac());
  auto jdk = test::make_fake_jvm(dir / "jdk", test::fake_java(21).with_javac());
  // A JRE in the JDK's managed directory does not count either.
  test::make_fake_jvm(managed(21, true), test::fake_java(21));
  // The order matters: first the right major without javac, then javac with the wrong major, then
  // the only entry that meets both conditions.
  const std::string path = jre.java().parent_path().string() + ":" +
                           other.java().parent_path().string() + ":" +
                           jdk.java().parent_path().string();
  test::ScopedEnv path_env("PATH", path.c_str());
  EXPECT_EQ(ensure(21, std::nullopt, false, true).value(), real(jdk.java()));
  // Without the JDK requirement the first PATH entry wins, and the Java 21 in the JDK's managed
  // directory is not considered.
  EXPECT_EQ(ensure(21).value(), real(jre.java()));
}

TEST_F(EnsureJavaRuntime, ProbesARepeatedPathEntryOnce) {
  // Without a release file the probe cache cannot help: every probe starts the script.
  auto jvm = test::make_fake_jvm(dir / "j", test::fake_java(11).without_release());
  const std::string bin = jvm.java().parent_path().string();
  // The trailing slash makes the third entry differ as text, so comparing raw strings would not be
  // enough. Java 11 does not satisfy the request for 17, so the search cannot stop early and has
  // to go through all three entries.
  const std::string path = bin + ":" + bin + ":" + bin + "/";
  test::ScopedEnv path_env("PATH", path.c_str());
  EXPECT_EQ(ensure(17).error().full_text(),
            "Java 17 was not found; automatic downloads are disabled");
  EXPECT_EQ(jvm.runs(), 1);
}

TEST_F(EnsureJavaRuntime, InstallsOnlyWhenNothingFitsAndDownloadsAreOn) {
  // A managed directory without bin/java adds nothing and is no error.
  fs::create_directories(managed(17, false) / "lib");
  // Gives the search a candidate that is found and then rejected, rather than an empty PATH.
  auto wrong = test::make_fake_jvm(dir / "wrong", test::fake_java(11));
  const std::string path = wrong.java().parent_path().string();
  test::ScopedEnv path_env("PATH", path.c_str());
  EXPECT_EQ(ensure(17).error().full_text(),
            "Java 17 was not found; automatic downloads are disabled");
  EXPECT_EQ(installs, 0);
  // Differs from the refused call above only in the download flag; the path from the install hook
  // is passed back as it is.
  EXPECT_EQ(ensure(17, std::nullopt, true).value(), fs::path("/installed/bin/java"));
  EXPECT_EQ(installs, 1);
}

TEST_F(EnsureJavaRuntime, FindsTheRealJava17OnPath) {
  if (!fs::exists(test::kRealJava17)) GTEST_SKIP() << "no Java 17 on this machine";
  const std::string path = fs::path(test::kRealJava17).parent_path().string();
  test::ScopedEnv path_env("PATH", path.c_str());
  // The known location may be a link, so the expected value is canonicalised like the others.
  EXPECT_EQ(ensure(17).value(), real(test::kRealJava17));
}

}  // namespace
}  // namespace vantor::game::java
