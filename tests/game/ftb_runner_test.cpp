// The launcher's side of the FTB manifest engine: the private directory, the command line,
// the limits on input, output and diagnostics, the deadline, cancellation and clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "core/cancel_flag.h"
#include "ftb_test_support.h"
#include "game/ftb/engine.h"
#include "game/ftb/engine_blocks.h"
#include "game/process_exit.h"
#include "platform/files.h"
#include "ftb_test_paths.h"

namespace vantor::test::ftb {
namespace {

namespace fs = std::filesystem;
using game::ftb::run_ftb_engine;

// Tests run_ftb_engine from the caller's side, with either the real Java engine or small shell
// scripts in the place of java. A script receives the launcher's real arguments, where $6 is the
// manifest and $7 the file for the result, and steers the outcome through its exit code, its
// streams and that file. The fixture gives each of its tests a fresh TMPDIR and checks on the way
// out that it is empty, so clean-up is covered on success, refusal, cancellation and timeout
// alike.
constexpr size_t kSixteenMiB = 16u << 20;

// Every run gets its own system temporary directory, so what a run leaves behind is visible.
class FtbRunner : public ::testing::Test {
 protected:
  // Scripts and other helper files live here and not in tmp, which TearDown requires to be empty.
  TempDir scripts;
  TempDir tmp;
  // Must be declared after tmp, since members are initialised in declaration order and this one
  // uses its path.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  // Keeps a replacement jar set in the developer's environment from being run in these tests.
  ScopedEnv no_replacement{"VANTOR_FTB_ENGINE_JAR", nullptr};
  // Shared by the runs of one test, so a test that cancels has to reset it before the next run.
  CancelFlag cancel;

  void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp.path())) << "a run left files behind"; }

  // For runs that must fail. An unexpected success is recorded and gives an empty string, so the
  // error is not read from a result that has none.
  std::string failure(const fs::path& java, std::string_view manifest) {
    auto r = run_ftb_engine(java, manifest, cancel);
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().full_text();
  }
};

// Packs several cases into one manifest: a "./mods/" path beside a plain "mods", a SHA-1 in mixed
// case, a file with a CurseForge reference but no URL, and a server-only entry. The two rows of 64
// letters make one 128-digit SHA-512. ReadsTheResultOfTheRealEngine shows what each becomes.
const char kValidManifest[] =
    R"({"status":"success","id":12,"parent":34,"name":"1.0.0","targets":[)"
    R"({"id":1,"version":"1.20.1","name":"minecraft","type":"game","updated":5},)"
    R"({"id":2,"version":"1.20.1-47.2.0","name":"forge","type":"modloader","updated":6}],)"
    R"("files":[{"path":"./mods/","name":"a.jar","url":"https://dist.example/a.jar","size":3,)"
    R"("sha1":"0123456789ABCDEF0123456789abcdef01234567"},)"
    R"({"path":"mods","name":"b.jar","size":4,"optional":true,"curseforge":{"project":"9","file":"8"},)"
    R"("hashes":{"sha512":")"
    "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    R"("}},{"path":"config","name":"server.cfg","serveronly":true}],)"
    R"("specs":{"minimum":4096,"recommended":8192}})";

TEST_F(FtbRunner, CancelledOrOversizeManifestWritesNothing) {
  cancel.cancel();
  EXPECT_EQ(failure(VANTOR_JAVA_EXE, "{}"), "Operation cancelled");
  cancel.reset();
  // One byte over the limit is refused by the launcher, before an engine is involved.
  EXPECT_EQ(failure(VANTOR_JAVA_EXE, std::string(kSixteenMiB + 1, ' ')),
            "FTB manifest exceeds 16 MiB");
  // Exactly 16 MiB reaches the engine, which parses it and refuses its status.
  std::string exact = R"({"status":"pending"})";
  // The spaces go in before the closing brace, where JSON allows them, so the document stays valid
  // while growing to exactly 16777216 bytes.
  exact.insert(exact.size() - 1, kSixteenMiB - exact.size(), ' ');
  EXPECT_EQ(failure(VANTOR_JAVA_EXE, exact),
            "FTB Java manifest engine failed (exit code: 2): FTB manifest engine: FTB returned an "
            "unsuccessful manifest");
}

TEST_F(FtbRunner, EngineRefusalCarriesExitCodeAndWholeDiagnosticLine) {
  std::string manifest = kValidManifest;
  // The 7 covers the whole of "./mods/", so the path becomes "mods/..", which contains a step to
  // the parent folder.
  manifest.replace(manifest.find("./mods/"), 7, "mods/..");
  EXPECT_EQ(failure(VANTOR_JAVA_EXE, manifest),
            "FTB Java manifest engine failed (exit code: 2): FTB manifest engine: Unsafe FTB path "
            "component");
}

TEST_F(FtbRunner, CommandLineWorkingDirectoryAndEnvironment) {
  // Java reads extra options from these three variables. The script counts those that still reach
  // it, and the expected text has 0, while VANTOR_TEST_KEPT shows that other variables pass
  // through.
  ScopedEnv tool("JAVA_TOOL_OPTIONS", "-Dinjected=1");
  ScopedEnv jdk("JDK_JAVA_OPTIONS", "-Dinjected=2");
  ScopedEnv underscore("_JAVA_OPTIONS", "-Dinjected=3");
  ScopedEnv kept("VANTOR_TEST_KEPT", "yes");
  // The script's read succeeds only if standard input holds a line; the expected text lacks its
  // message, so the engine gets empty input.
  fs::path java = write_fake_java(scripts, "java",
                                  "echo \"args: $*\" >&2\n"
                                  "echo \"cwd: $(pwd -P)\" >&2\n"
                                  "echo \"files: $(ls)\" >&2\n"
                                  "echo \"manifest: $(cat \"$6\")\" >&2\n"
                                  "env | grep -c '_OPTIONS=-Dinjected' >&2\n"
                                  "echo \"kept: $VANTOR_TEST_KEPT\" >&2\n"
                                  "read -r line && echo 'stdin had data' >&2\n"
                                  "exit 3");
  std::string text = failure(java, "{\"m\":1}");
  const std::string prefix = "FTB Java manifest engine failed (exit code: 3): args: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  // The 5 skips "cwd: " itself, and the next line cuts at the end of that output line.
  std::string dir = text.substr(text.find("cwd: ") + 5);
  dir = dir.substr(0, dir.find('\n'));
  EXPECT_TRUE(fs::path(dir).filename().string().starts_with(".tmp")) << dir;
  // The name is ".tmp" plus six characters, ten in all.
  EXPECT_EQ(fs::path(dir).filename().string().size(), 4u + 6u);
  // The script prints its folder with pwd -P, which resolves links, so the expected parent must be
  // resolved too.
  EXPECT_EQ(fs::path(dir).parent_path(), fs::canonical(tmp.path()));
  // The listing has no normalized.json, as creating it is left to the engine. The final newline of
  // the diagnostics is trimmed, so the text ends at "yes".
  EXPECT_EQ(text, prefix + "-Xmx192m -Djava.awt.headless=true -cp " + dir + "/engine.jar:" + dir +
                      "/gson.jar VantorFtbEngine " + dir + "/manifest.json " + dir +
                      "/normalized.json\ncwd: " + dir +
                      "\nfiles: engine.jar\ngson.jar\nmanifest.json\nmanifest: {\"m\":1}\n0\n"
                      "kept: yes");
}

TEST_F(FtbRunner, TheWorkingDirectoryIsPrivateAndTheGroupEndsWithTheEngine) {
  ScopedEnv sleeper_file("VANTOR_TEST_SLEEPER", (scripts / "sleeper").c_str());
  // Leaves a child behind in its group, reports its directory's mode, then succeeds.
  fs::path java = write_fake_java(scripts, "java",
                                  "sleep 300 &\n"
                                  "echo $! > \"$VANTOR_TEST_SLEEPER\"\n"
                                  "stat -c %a . >&2\n"
                                  "printf '{\"id\":1}' > \"$7\"\n"
                                  "exit 1");
  // The script writes a result but exits with 1, and the exit code decides. The 700 is the
  // directory's mode: access for the owner alone.
  std::string text = failure(java, "{}");
  EXPECT_EQ(text, "FTB Java manifest engine failed (exit code: 1): 700");
  const pid_t sleeper = std::stoi(test::read_file(scripts / "sleeper"));
  // Opening fails when the process no longer exists, which is the outcome wanted, so an invalid
  // handle passes.
  platform::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0)));
  // Gone already, or going: the group was ended when the engine was seen to exit.
  if (handle.valid()) {
    // A process handle becomes readable when its process ends. The wait is at most 60 seconds, far
    // less than the sleeper's 300, so its natural end cannot pass for being killed.
    pollfd ended{handle.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1);
  }
}

TEST_F(FtbRunner, WritesTheBuiltInJarsExactly) {
  // The script runs inside the private directory, so the bare names are the copies made by the
  // launcher. Each "same" line appears only when cmp finds equal bytes.
  fs::path java =
      write_fake_java(scripts, "java",
                      "cmp -s engine.jar \"$SAVED/engine.jar\" && echo engine same >&2\n"
                      "cmp -s gson.jar \"$SAVED/gson.jar\" && echo gson same >&2\n"
                      "exit 1");
  auto as_text = [](std::span<const std::byte> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  scripts.write("saved/engine.jar", as_text(game::ftb::built_in_engine_jar()));
  scripts.write("saved/gson.jar", as_text(game::ftb::built_in_gson_jar()));
  ScopedEnv saved("SAVED", (scripts / "saved").c_str());
  EXPECT_EQ(failure(java, "{}"),
            "FTB Java manifest engine failed (exit code: 1): engine same\ngson same");
  // Also ties the built-in block to the Gson jar that the build was given.
  EXPECT_EQ(read_file(VANTOR_GSON_JAR), as_text(game::ftb::built_in_gson_jar()));
}

TEST_F(FtbRunner, TalkativeSilentAndOversizeEngines) {
  struct Case {
    std::string label, body, message;
  };
  // Diagnostic output may reach 131072 bytes, and one more is too many. The case at the limit ends
  // with no text after the colon because its bytes went to stdout, while the message quotes
  // stderr. The byte \377 is not valid UTF-8 and becomes U+FFFD; so do ESC, the carriage return
  // and U+202E, whereas tab and newline stay.
  const Case cases[] = {
      // Each would end in time with code 0; the output limit wins.
      {"stdout flood", "head -c 131073 /dev/zero\nexit 0",
       "FTB Java engine exceeded its diagnostic-output limit"},
      {"stderr flood", "head -c 200000 /dev/zero >&2\nexit 2",
       "FTB Java engine exceeded its diagnostic-output limit"},
      {"flood then hang", "head -c 300000 /dev/zero\nexec sleep 600",
       "FTB Java engine exceeded its diagnostic-output limit"},
      {"at the limit", "head -c 131072 /dev/zero\nexit 4",
       "FTB Java manifest engine failed (exit code: 4): "},
      {"no output", "exit 0",
       "FTB engine did not produce a normalized manifest: No such file or "
       "directory (os error 2)"},
      {"output too big", "head -c 16777217 /dev/zero > \"$7\"\nexit 0",
       "FTB engine output exceeds 16 MiB"},
      {"killed", "kill -9 $$", "FTB Java manifest engine failed (signal: 9): "},
      {"diagnostics trimmed", "printf '\\n  FTB manifest engine: \\377bad  \\n\\n' >&2\nexit 2",
       "FTB Java manifest engine failed (exit code: 2): FTB manifest engine: \xEF\xBF\xBD"
       "bad"},
      // Terminal controls, a carriage return and a direction override reach no one raw.
      {"diagnostics as plain text",
       "printf 'FTB manifest engine: \\033[2Jgone\\rover\\tkept\\nline\\342\\200\\256txt' >&2\n"
       "exit 2",
       "FTB Java manifest engine failed (exit code: 2): FTB manifest engine: \xEF\xBF\xBD[2Jgone"
       "\xEF\xBF\xBDover\tkept\nline\xEF\xBF\xBDtxt"},
  };
  for (const auto& c : cases) {
    // The distance from the start of the array is the case's index, which gives each script its
    // own file name.
    fs::path java = write_fake_java(scripts, "java-" + std::to_string(&c - cases), c.body);
    EXPECT_EQ(failure(java, "{}"), c.message) << c.label;
  }
}

TEST_F(FtbRunner, CancelKillsAndReapsARunningEngine) {
  // Opening a FIFO waits for the other end, so reading the number proves the script is running
  // before the test cancels.
  fs::path fifo = scripts / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv started("STARTED", fifo.c_str());
  // With exec, sleep takes over the shell's process, so the number written stays that of the
  // running engine.
  fs::path java = write_fake_java(scripts, "java", "echo $$ > \"$STARTED\"\nexec sleep 600");
  Result<game::ftb::EngineResult> result = fail("not run");
  // The run blocks until its engine ends, so it needs a thread of its own while the test cancels
  // from outside.
  std::thread runner([&] { result = run_ftb_engine(java, "{}", cancel); });
  std::ifstream in(fifo);
  pid_t pid = 0;
  in >> pid;
  cancel.cancel();
  // Comes before the fatal assertions: leaving the test with an unjoined thread would terminate
  // the program.
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and just looks the process up. One that was killed but not yet waited
  // for would still be found, so ESRCH shows it was reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FtbRunner, DeadlineKillsAndReaps) {
  platform::SpawnOptions command = game::ftb::new_hidden_command("/bin/sleep");
  command.args = {"600"};
  command.stdout_mode = platform::StreamMode::Null;
  command.stderr_mode = platform::StreamMode::Null;
  auto child = platform::spawn_process(command);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  // The deadline is the present moment and has therefore passed by the time it is checked; the
  // test does not wait out any part of the 600-second sleep.
  auto r = game::ftb::wait_ftb_engine(*child, cancel, std::chrono::steady_clock::now(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "FTB Java engine timed out");
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FtbRunner, StartFailure) {
  // The private directory must be removed on this path too, which TearDown checks.
  EXPECT_EQ(failure(scripts / "no-such-java", "{}"),
            "Start isolated FTB Java manifest engine: No such file or directory (os error 2)");
}

TEST_F(FtbRunner, ReplacementJarRules) {
  const std::string jar_limit =
      "Replacement FTB engine JAR must be a regular file no larger "
      "than 2 MiB";
  fs::create_directories(scripts / "dir.jar");
  // One byte more than 2 MiB, or 2097153 bytes; the padded jar further down has exactly the limit.
  scripts.write("big.jar", std::string((2u << 20) + 1, 'x'));
  fs::create_symlink(scripts / "big.jar", scripts / "link.jar");
  struct Case {
    std::string label;
    fs::path jar;
    std::string message;
  };
  const Case cases[] = {
      {"directory", scripts / "dir.jar", jar_limit},
      {"too big", scripts / "big.jar", jar_limit},
      // A link is followed to its target, which is then judged.
      {"link to too big", scripts / "link.jar", jar_limit},
      {"missing", scripts / "missing.jar",
       "Resolve replacement LGPL FTB engine JAR: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ScopedEnv jar("VANTOR_FTB_ENGINE_JAR", c.jar.c_str());
    EXPECT_EQ(failure(VANTOR_JAVA_EXE, kValidManifest), c.message) << c.label;
  }
  // With no writer, a blocking open would hang here, so a prompt answer is part of what is tested.
  fs::path fifo = scripts / "fifo.jar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    ScopedEnv jar("VANTOR_FTB_ENGINE_JAR", fifo.c_str());
    EXPECT_EQ(failure(VANTOR_JAVA_EXE, kValidManifest), jar_limit);
  }

  // Exactly 2 MiB is accepted and runs: the built-in engine behind padding that Java's ZIP
  // reader skips, as it skips the stub of a self-extracting archive.
  auto engine = game::ftb::built_in_engine_jar();
  // Padding and engine together come to exactly 2097152 bytes. The engine has to come last because
  // a ZIP's directory is found from the end, and it must be smaller than 2 MiB or the unsigned
  // subtraction would wrap.
  std::string padded((2u << 20) - engine.size(), '\0');
  padded.append(reinterpret_cast<const char*>(engine.data()), engine.size());
  ScopedEnv jar("VANTOR_FTB_ENGINE_JAR", scripts.write("padded.jar", padded).c_str());
  auto r = run_ftb_engine(VANTOR_JAVA_EXE, kValidManifest, cancel);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->id, 12u);
}

TEST_F(FtbRunner, ReadsTheResultOfTheRealEngine) {
  auto r = run_ftb_engine(VANTOR_JAVA_EXE, kValidManifest, cancel);
  ASSERT_TRUE(r) << r.error().full_text();
  game::ftb::EngineResult expected;
  expected.id = 12;
  expected.parent = 34;
  expected.name = "1.0.0";
  expected.targets = {{"minecraft", "1.20.1", "game"}, {"forge", "1.20.1-47.2.0", "modloader"}};
  // The first path loses its "./" and its hash becomes lower case. The file without a URL is still
  // listed, and the blocked list names it with project 9 and file 8. The server-only file appears
  // just as a count of 1.
  expected.files = {
      {"mods/a.jar", "https://dist.example/a.jar", 3, false,
       "0123456789abcdef0123456789abcdef01234567", std::nullopt, std::nullopt},
      {"mods/b.jar", std::nullopt, 4, true, std::nullopt, std::nullopt, std::string(128, 'c')}};
  expected.blocked = {"mods/b.jar (CurseForge 9/8)"};
  expected.server_only_skipped = 1;
  expected.recommended_memory_mb = 8192;
  expected.minimum_memory_mb = 4096;
  EXPECT_EQ(*r, expected);
}

TEST_F(FtbRunner, OutputThatIsNotAnEngineResult) {
  // The text is eight characters long, so column 8 is the closing brace, where the reader finds
  // that parent never came.
  fs::path java = write_fake_java(scripts, "java", "printf '{\"id\":1}' > \"$7\"");
  EXPECT_EQ(failure(java, "{}"),
            "Read normalized FTB engine output: missing field `parent` at line 1 column 8");
}

TEST(FtbEngineExit, Description) {
  using platform::ExitStatus;
  EXPECT_EQ(game::exit_status_text(ExitStatus{true, 2}), "exit code: 2");
  // This code has its top bit set and is negative as an int, so it is shown in hexadecimal and not
  // as a negative decimal.
  EXPECT_EQ(game::exit_status_text(ExitStatus{true, static_cast<int>(0xC0000005u)}),
            "exit code: 0xc0000005");
  EXPECT_EQ(game::exit_status_text(ExitStatus{false, 9}), "signal: 9");
}

}  // namespace
}  // namespace vantor::test::ftb
