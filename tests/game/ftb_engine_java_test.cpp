// Finding a Java 17+ for the FTB manifest engine: the override, the candidates in order, the
// probes and the one-at-a-time preparation of the engine runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "ftb_test_support.h"
#include "game/ftb/engine_java.h"
#include "ftb_test_paths.h"

namespace vantor::test::ftb {
namespace {

namespace fs = std::filesystem;
using game::ftb::find_ftb_engine_java;
using game::ftb::FtbJavaServices;
using game::ProgressSink;

// The whole text expected for a refused override. The tests compare it with full_text(), so an old
// Java, a program that fails, a missing path and a directory must all read the same, with no cause
// added.
const char kOverrideError[] = "VANTOR_FTB_JAVA must point to a working Java 17+ executable";

class FtbEngineJava : public ::testing::Test {
 protected:
  TempDir data;
  TempDir bin;
  // The test starts with neither VANTOR_FTB_JAVA nor JAVA_HOME supplying a candidate, whatever the
  // machine has set. Tests that need a value put their own ScopedEnv on top.
  ScopedEnv override_java{"VANTOR_FTB_JAVA", nullptr};
  ScopedEnv java_home{"JAVA_HOME", nullptr};
  // Reads bin.path(), so bin must stay declared above it: members are initialised in declaration
  // order.
  ScopedEnv path{"PATH", bin.path().c_str()};
  CancelFlag cancel;
  // Guards probed while searches run, because the probe callback may be called from two search
  // threads at once. Tests read probed without it, after the search has returned.
  std::mutex probed_lock;
  std::vector<fs::path> probed;
  std::atomic<int> prepared{0};

  // The real probe, counted; preparing the runtime is a fake that must not be reached.
  FtbJavaServices services() {
    // Starts from the default services and swaps two callbacks. Both capture this, so the returned
    // object must not be used after the fixture is gone.
    FtbJavaServices s = game::ftb::default_ftb_java_services();
    s.probe_java = [this](const fs::path& data_dir, const fs::path& java, const CancelFlag& c) {
      EXPECT_EQ(data_dir, data.path());
      {
        // The lock covers only the push. Holding it during the probe would make parallel searches
        // wait for each other's Java process.
        std::lock_guard lock(probed_lock);
        probed.push_back(java);
      }
      return game::ftb::probe_engine_java(java, c, std::chrono::seconds(10));
    };
    s.prepare_runtime = [this](const fs::path&, const CancelFlag&,
                               const ProgressSink&) -> Result<fs::path> {
      ++prepared;
      // A search that finds no suitable Java ends with this text, which the last test expects as
      // its result.
      return fail("no download here");
    };
    return s;
  }

  // Runs without a progress sink. Each call builds new services, but they all add to the same
  // probed and prepared.
  Result<fs::path> find() { return find_ftb_engine_java(data.path(), cancel, nullptr, services()); }
};

TEST_F(FtbEngineJava, ProbeReadsTheMajorVersion) {
  struct Case {
    std::string label, body;
    Result<uint32_t> expected;
  };
  // The major is the number before the first dot, so 1.8.0_381 gives 1, which is below 17 without
  // special handling. 99999999999 does not fit in 32 bits and is an error, not a wrapped number.
  // In the exit code case a readable version is printed, yet the status of 1 decides.
  const Case cases[] = {
      {"openjdk", "echo 'openjdk version \"21.0.1\" 2023-10-17' >&2", 21u},
      {"oracle 8", "echo 'java version \"1.8.0_381\"' >&2", 1u},
      {"on stdout after noise", "echo 'Picked up something'\necho '  openjdk 17.0.9 2023-10-17'",
       17u},
      {"no version", "echo hello", fail("Cannot identify FTB engine Java version")},
      {"huge major", "echo 'openjdk version \"99999999999\"' >&2", fail("Invalid Java major")},
      {"exit code", "echo 'openjdk version \"17\"' >&2\nexit 1",
       fail("FTB engine Java version probe failed")},
      {"too talkative", "/usr/bin/head -c 200000 /dev/zero",
       fail("FTB Java engine exceeded its diagnostic-output limit")},
  };
  for (const auto& c : cases) {
    // The case's index in the array makes the file name, probe-0 to probe-6. This needs c to be a
    // reference; a copy would have an unrelated address.
    fs::path java = write_fake_java(bin, "probe-" + std::to_string(&c - cases), c.body);
    auto r = game::ftb::probe_engine_java(java, cancel, std::chrono::seconds(10));
    if (c.expected) {
      ASSERT_TRUE(r) << c.label << ": " << r.error().full_text();
      EXPECT_EQ(*r, *c.expected) << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().full_text(), c.expected.error().full_text()) << c.label;
    }
  }
  // A program that is not there fails with another outer message than one that runs and reports
  // badly. Only the short text is compared.
  auto missing = game::ftb::probe_engine_java(bin / "none", cancel, std::chrono::seconds(10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().short_text(), "Probe FTB engine Java");
  // The major depends on the Java the tests were configured with, so only the lower bound is
  // checked.
  auto real = game::ftb::probe_engine_java(VANTOR_JAVA_EXE, cancel, std::chrono::seconds(10));
  ASSERT_TRUE(real) << real.error().full_text();
  EXPECT_GE(*real, 17u);
}

TEST_F(FtbEngineJava, OverrideAloneDecides) {
  write_versioned_java(bin, "java", 17);  // on PATH, never looked at
  fs::path old = write_versioned_java(data, "jdk11/bin/java", 11);
  fs::path good = write_versioned_java(data, "jdk21/bin/java", 21);
  fs::path failing = write_fake_java(data, "bad/java", "exit 1");
  fs::create_symlink(good, data / "link-to-21");

  const std::pair<fs::path, std::string> refused[] = {{old, kOverrideError},
                                                      {failing, kOverrideError},
                                                      {data / "missing", kOverrideError},
                                                      {data / "jdk21", kOverrideError}};
  for (const auto& [value, message] : refused) {
    // Lives for one iteration, so each refused value is set afresh.
    ScopedEnv set("VANTOR_FTB_JAVA", value.c_str());
    auto r = find();
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error().full_text(), message) << value;
  }
  ScopedEnv set("VANTOR_FTB_JAVA", (data / "link-to-21").c_str());
  auto r = find();
  ASSERT_TRUE(r) << r.error().full_text();
  // The result is the resolved file, jdk21/bin/java, and not the link that the variable names.
  EXPECT_EQ(*r, fs::canonical(good));
  // The version is still checked, as the refused Java 11 shows, but not through the probe_java
  // callback.
  EXPECT_TRUE(probed.empty()) << "the override bypasses the candidate probes";
  EXPECT_EQ(prepared, 0);

  // The flag stays set for the rest of the test, so this part comes last. The override is still
  // valid here, which shows that cancelling wins over a usable Java.
  cancel.cancel();
  auto cancelled = find();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().full_text(), "Operation cancelled");
}

TEST_F(FtbEngineJava, CandidatesInOrderEachProbedOnce) {
  // JAVA_HOME comes first but holds Java 11, so it is probed, found too old and passed over.
  fs::path home_java = write_versioned_java(data, "home/bin/java", 11);
  fs::path java21 = write_versioned_java(bin, "p1/java", 21);
  // p1-again and p1 lead to the same file. Candidates are compared by canonical path, so java21
  // appears in probed once.
  fs::create_directory_symlink(bin / "p1", bin / "p1-again");
  write_versioned_java(bin, "p2/java", 17);
  // A directory called java is no candidate and must not reach the probe.
  fs::create_directories(bin / "dir-named/java");
  ScopedEnv home("JAVA_HOME", (data / "home").c_str());
  ScopedEnv path_dirs("PATH", ((bin / "dir-named").string() + ":" + (bin / "missing").string() +
                               ":" + (bin / "p1-again").string() + ":" + (bin / "p1").string() +
                               ":" + (bin / "p2").string())
                                  .c_str());
  std::vector<std::string> stages;
  auto r = find_ftb_engine_java(
      data.path(), cancel, [&](game::ProgressEvent e) { stages.push_back(e.label); }, services());
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, fs::canonical(java21));
  // Java 17 in p2 would do as well, but the search stops at the first suitable candidate and never
  // probes it.
  EXPECT_EQ(probed, (std::vector<fs::path>{fs::canonical(home_java), fs::canonical(java21)}));
  EXPECT_EQ(stages, std::vector<std::string>{"Looking for Java 17+ for the FTB manifest engine"});
}

TEST_F(FtbEngineJava, ManagedRuntimesAreSearchedGameRuntimesFirst) {
  write_versioned_java(data, "runtimes/java-runtime-gamma/bin/java", 8);
  fs::path engine = write_versioned_java(data, "ftb-engine/runtimes/temurin-17/bin/java", 17);
  // Java 21 in the game runtimes would be returned ahead of the engine's own runtime if the search
  // went this deep.
  write_versioned_java(data, "runtimes/a/b/c/d/e/f/java", 21);  // below the depth limit
  auto r = find();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, fs::canonical(engine));
  // The Java 8 runtime is probed first and rejected, then the engine's runtime is accepted.
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_EQ(probed[1], fs::canonical(engine));

}

TEST_F(FtbEngineJava, EngineRuntimeIsPreparedOnceUnderTheLock) {
  // first_entered tells the test that the first search is inside the preparation, and release
  // keeps it there. A promise can be set only once, so a second preparation would throw at
  // set_value.
  std::promise<void> first_entered, release_first;
  std::shared_future<void> release = release_first.get_future().share();
  std::atomic<int> installs{0};
  FtbJavaServices s = services();
  s.prepare_runtime = [&](const fs::path& root, const CancelFlag&,
                          const ProgressSink&) -> Result<fs::path> {
    EXPECT_EQ(root, data / "ftb-engine");
    ++installs;
    first_entered.set_value();
    release.wait();
    return write_versioned_java(data, "ftb-engine/runtimes/jre-17/bin/java", 17);
  };

  // Starts as an error, so a search that assigned nothing cannot pass for a success.
  Result<fs::path> first = fail("not run");
  std::thread first_search([&] { first = find_ftb_engine_java(data.path(), cancel, nullptr, s); });
  // Without this wait the second search could get to the preparation first.
  first_entered.get_future().wait();

  // The second search reaches the lock while the first holds it, and gives up on cancel.
  CancelFlag second_cancel;
  Result<fs::path> second = fail("not run");
  std::thread second_search(
      [&] { second = find_ftb_engine_java(data.path(), second_cancel, nullptr, s); });
  second_cancel.cancel();
  second_search.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "Operation cancelled");

  // Released only after the second search has been joined, which proves that it gave up while the
  // first was still preparing.
  release_first.set_value();
  first_search.join();
  ASSERT_TRUE(first) << first.error().full_text();
  // Later searches find the installed runtime among the candidates.
  auto later = find_ftb_engine_java(data.path(), cancel, nullptr, s);
  ASSERT_TRUE(later) << later.error().full_text();
  EXPECT_EQ(*later, fs::canonical(*first));
  EXPECT_EQ(installs, 1);

  // Without any Java, the preparation's error is the result.
  fs::remove_all(data / "ftb-engine");
  auto none = find();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(), "no download here");
}

}  // namespace
}  // namespace vantor::test::ftb
