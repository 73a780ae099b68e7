#include "game/norvale/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>

#include "records/json_value.h"
#include "records/json_writer.h"
#include "support/companion_programs.h"
#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A preparer stand-in whose only rule runs these steps and exits with `exit`. In the steps,
// @LOG@ stands for the log's path and @DIR@ for the test's directory.
struct Helper {
  // Must stay the first member: the paths below are built from it during initialization, and it is
  // destroyed after them.
  test::TempDir dir;
  // Nothing in this struct creates the "instance" folder.
  fs::path log = dir / "instance" / "installer.log";
  fs::path journal = dir / "journal.jsonl";
  fs::path program;

  explicit Helper(std::string steps, int exit = 0) {
    for (auto [from, to] :
         {std::pair{"@LOG@", log.string()}, std::pair{"@DIR@", dir.path().string()}}) {
      // Both markers are five characters long, which is the 5 in the replace call. The search
      // starts over after each replacement, so a path containing its own marker would loop for
      // ever.
      for (size_t at; (at = steps.find(from)) != std::string::npos;) steps.replace(at, 5, to);
    }
    // Doubled braces come out as single ones. An exit code of 3 ends the script with "exit":3
    // after the list of steps. The paths are inserted without escaping, so they must not contain
    // quotes or backslashes.
    const std::string script = fmt::format(
        R"({{"journal":"{}","programs":{{"norvale-prepare":[{{"steps":[{}],"exit":{}}}]}}}})",
        journal.string(), steps, exit);
    program = test::install_companion_programs(dir / "build", {"norvale-prepare"}, script) /
              "norvale-prepare";
  }

  // Builds a new command on each call, so a test can change its copy without affecting another
  // run.
  ProcessCommand command() const {
    ProcessCommand c;
    c.program = program;
    c.working_dir = program.parent_path();
    return c;
  }

  // The default flag is new for each call and nobody sets it, so such a run ends by itself, by the
  // output limit or by the timeout.
  Result<HelperOutcome> run(std::chrono::milliseconds timeout = std::chrono::seconds(60),
                            const SharedCancelFlag& cancel = make_cancel_flag(),
                            ProgressSink sink = {}) {
    return run_norvale_helper(command(), cancel, sink, log, timeout);
  }
};

// A step that prints text as one JSON string value.
std::string out(std::string_view text) {
  // The writer escapes quotes and newlines, so text that is itself JSON lines can be nested in a
  // step.
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  w.string(text);
  return R"({"stdout":)" + w.take() + "}";
}

std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// Flattens an event to one comparable string, such as "1:Preparing Norvale resources:500/1000". In
// these tests kind 0 carries a message or error and kind 1 a fraction.
std::string describe(const ProgressEvent& e) {
  return fmt::format("{}:{}:{}/{}", e.kind, e.label, e.done, e.total);
}

// The grandchild a stand-in started sleeps for ten minutes: once the run is over it has been
// killed (the kill may still be on its way when the run returns).
void expect_ended(const fs::path& pid_file) {
  const std::string text = test::read_file(pid_file);
  // Stays 0 if the file holds no number, and the assertion then stops here, before waiting on a
  // meaningless process id.
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::wait_until_ended(pid)) << "grandchild " << pid << " still runs";
}

TEST(NorvaleHelper, ProgressLinesBecomeStageAndCountedEvents) {
  const std::string lines =
      "{\"message\":\"Indexing\",\"fraction\":0.5}\n"
      "{\"fraction\":1.7}\n"
      "{\"fraction\":-0.2}\n"
      "{\"fraction\":0.9999}\n"
      "{\"fraction\":\"0.5\"}\n"
      "{\"error\":\"Bad asset\"}\n"
      "{\"message\":\"Shown\",\"error\":\"Hidden\"}\n"
      "not json at all\n"
      "[1,2]\n"
      "7\n"
      "{\"message\":\"Carriage\"}\r\n"
      "{\"message\":\"partial\",\"fraction\":0.1}";
  Helper helper(out(lines) + R"(,{"stderr":"a warning\n"})");
  std::vector<std::string> events;
  auto outcome = helper.run(std::chrono::seconds(60), make_cancel_flag(),
                            [&](ProgressEvent e) { events.push_back(describe(e)); });
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_TRUE(outcome->success);
  // The output is standard output alone, byte for byte; the warning on standard error shows up
  // only in the log.
  EXPECT_EQ(outcome->output, lines);
  EXPECT_THAT(events, ElementsAre("0:Indexing:0/0", "1:Preparing Norvale resources:500/1000",
                                  "1:Preparing Norvale resources:1000/1000",
                                  "1:Preparing Norvale resources:0/1000",
                                  "1:Preparing Norvale resources:999/1000", "0:Bad asset:0/0",
                                  "0:Shown:0/0", "0:Carriage:0/0"));
  const std::string log = test::read_file(helper.log);
  // Looks for fragments instead of the whole log, so the test doesn't depend on where the warning
  // falls among the other lines.
  EXPECT_THAT(log, HasSubstr("a warning\n"));
  EXPECT_THAT(log, HasSubstr("not json at all\n[1,2]\n7\n"));
  EXPECT_THAT(log, HasSubstr("{\"message\":\"partial\",\"fraction\":0.1}"));
  // The captured output lived only while the run did.
  for (const auto& entry : fs::directory_iterator(helper.log.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "installer.log");
  }
}

// Exit code 3 is not an error of the runner: the caller gets the outcome with success false and
// can still read what was printed.
TEST(NorvaleHelper, AFailingExitCodeIsAnOutcomeWithItsOutput) {
  Helper helper(out("half done\n"), 3);
  auto outcome = helper.run();
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_FALSE(outcome->success);
  EXPECT_EQ(outcome->output, "half done\n");
}

// The bytes c3 a9 are one character in UTF-8. The awaited text leaves out the c3, because half a
// character must not reach the log yet. The last step sends a9 and then the closing quote, brace
// and newline.
TEST(NorvaleHelper, ACharacterSplitAcrossReadsStaysWhole) {
  // The second half is written only once the launcher has copied the first part to the log,
  // so the split falls between two reads.
  Helper helper(R"({"stdout":"{\"message\":\""},{"stdout_hex":"c3"},)"
                R"({"await_file":{"path":"@LOG@","contains":"{\"message\":\""}},)"
                R"({"stdout_hex":"a9227d0a"})");
  std::vector<std::string> events;
  auto outcome = helper.run(std::chrono::seconds(60), make_cancel_flag(),
                            [&](ProgressEvent e) { events.push_back(describe(e)); });
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_EQ(outcome->output, "{\"message\":\"\xC3\xA9\"}\n");
  EXPECT_THAT(events, ElementsAre("0:\xC3\xA9:0/0"));
  EXPECT_EQ(test::read_file(helper.log), "{\"message\":\"\xC3\xA9\"}\n");
}

TEST(NorvaleHelper, InvalidBytesBecomeReplacementCharacters) {
  // The byte ff is never valid in UTF-8, and e2 opens a three-byte sequence that is never
  // finished. Each becomes EF BF BD. The expected literal is split before the "b", which would
  // otherwise be read as part of the hex escape.
  Helper helper(R"({"stdout_hex":"61ff620a"},{"stdout_hex":"e2"})");
  auto outcome = helper.run();
  ASSERT_TRUE(outcome) << error_of(outcome);
  // A sequence still open when the helper exits is invalid, not held back for ever.
  EXPECT_EQ(outcome->output,
            "a\xEF\xBF\xBD"
            "b\n\xEF\xBF\xBD");
  EXPECT_EQ(test::read_file(helper.log), outcome->output);
}

// Reaching the limit already counts as exceeding it, so the largest accepted output is one byte
// smaller. The row that goes on sleeping must fail with the limit's error, and standard error is
// limited as well.
TEST(NorvaleHelper, OutputLimits) {
  constexpr uint64_t kLimit = kHelperOutputLimit;
  const struct {
    std::string name;
    std::string steps;
    bool fails;
  } cases[] = {
      {"one byte below the limit", fmt::format(R"({{"fill_stdout":{}}})", kLimit - 1), false},
      {"the limit, then exit", fmt::format(R"({{"fill_stdout":{}}})", kLimit), true},
      {"the limit, still running",
       fmt::format(R"({{"fill_stdout":{}}},{{"sleep_ms":60000}})", kLimit), true},
      {"40 MiB of standard error", fmt::format(R"({{"fill_stderr":{}}})", 40ull << 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Helper helper(c.steps);
    auto outcome = helper.run();
    if (c.fails) {
      EXPECT_EQ(error_of(outcome), kHelperOutputExceeded);
    } else {
      ASSERT_TRUE(outcome) << error_of(outcome);
      EXPECT_TRUE(outcome->success);
      // Output just under the limit comes back complete, not truncated.
      EXPECT_EQ(outcome->output.size(), kLimit - 1);
    }
  }
}

TEST(NorvaleHelper, TimeOutEndsTheWholeTree) {
  // Both processes sleep for ten minutes, so only the timeout can end this run. The grandchild's
  // process id goes to a file, since the test has no other handle on it.
  Helper helper(
      R"({"grandchild":{"sleep_ms":600000,"pid_file":"@DIR@/grandchild"}},{"sleep_ms":600000})");
  // Long enough for the stand-in to have started its grandchild, short for a test.
  auto outcome = helper.run(std::chrono::seconds(3));
  EXPECT_EQ(error_of(outcome), kHelperTimedOut);
  expect_ended(helper.dir / "grandchild");
}

// Here the helper exits normally at once and leaves the grandchild behind; a successful run has to
// clean up too.
TEST(NorvaleHelper, AGrandchildDoesNotOutliveTheRun) {
  Helper helper(R"({"grandchild":{"sleep_ms":600000,"pid_file":"@DIR@/grandchild"}})");
  auto outcome = helper.run();
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_TRUE(outcome->success);
  expect_ended(helper.dir / "grandchild");
}

TEST(NorvaleHelper, CancellingEndsTheWholeTree) {
  // The grandchild is started before the progress line is printed, so the cancel that this line
  // triggers finds it already there.
  Helper helper(R"({"grandchild":{"sleep_ms":600000,"pid_file":"@DIR@/grandchild"}},)"
                R"({"progress":{"message":"Working"}},{"sleep_ms":600000})");
  auto cancel = make_cancel_flag();
  // The user cancels once the helper is under way.
  auto outcome =
      helper.run(std::chrono::seconds(600), cancel, [&](ProgressEvent) { cancel->cancel(); });
  EXPECT_EQ(error_of(outcome), kHelperCancelled);
  expect_ended(helper.dir / "grandchild");
  // Output that was read before the cancel is kept in the log.
  EXPECT_THAT(test::read_file(helper.log), HasSubstr("Working"));
}

// A process in a session of its own has also left the helper's process group, so a signal to that
// group would miss it. It must be ended in each of the three ways a run can finish here.
TEST(NorvaleHelper, ADescendantInASessionOfItsOwnEndsWithTheRun) {
  const std::string escaper =
      R"({"grandchild":{"sleep_ms":600000,"pid_file":"@DIR@/grandchild","escape":true}})";
  const struct {
    const char* what;
    // Appended directly to the first step, so a value that isn't empty has to begin with a comma.
    std::string then;
    std::chrono::milliseconds timeout;
    bool cancel;
    std::string_view error;
  } cases[] = {
      {"the helper exits", "", std::chrono::seconds(600), false, ""},
      {"time-out", R"(,{"sleep_ms":600000})", std::chrono::seconds(3), false, kHelperTimedOut},
      {"cancel", R"(,{"progress":{"message":"Working"}},{"sleep_ms":600000})",
       std::chrono::seconds(600), true, kHelperCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Helper helper(escaper + c.then);
    auto cancel = make_cancel_flag();
    // Only the cancel row prints progress, so in the other two this callback has nothing to react
    // to.
    auto outcome = helper.run(c.timeout, cancel, [&](ProgressEvent) {
      if (c.cancel) cancel->cancel();
    });
    // An empty error text marks the row that should succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << error_of(outcome);
      EXPECT_TRUE(outcome->success);
    } else {
      EXPECT_EQ(error_of(outcome), c.error);
    }
    expect_ended(helper.dir / "grandchild");
  }
}

// The flag is set before the run starts, so the runner must notice it without any output or exit
// from the helper, which would sleep for ten minutes.
TEST(NorvaleHelper, CancelledBeforeTheFirstPass) {
  Helper helper(R"({"sleep_ms":600000})");
  auto cancel = make_cancel_flag();
  cancel->cancel();
  EXPECT_EQ(error_of(helper.run(std::chrono::seconds(600), cancel)), kHelperCancelled);
}

TEST(NorvaleHelper, RefusalsBeforeAnythingRuns) {
  Helper helper(out("ran\n"));
  auto no_parent = run_norvale_helper(helper.command(), make_cancel_flag(), {},
                                      fs::path("installer.log"), std::chrono::seconds(5));
  EXPECT_EQ(error_of(no_parent), kMissingLogDirectory);
  EXPECT_TRUE(test::read_companion_journal(helper.journal).empty());

  ProcessCommand missing = helper.command();
  missing.program = helper.dir / "no-such-program";
  auto start =
      run_norvale_helper(missing, make_cancel_flag(), {}, helper.log, std::chrono::seconds(5));
  // Only the short text is compared, which leaves the underlying system reason open.
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().short_text(), kStartHelperContext);
}

TEST(NorvaleHelper, TheCallersCommandReachesTheHelper) {
  Helper helper(out("ok\n"));
  ProcessCommand command = helper.command();
  // The argument with a space must arrive as one piece, so the command can't be passed on as a
  // single string split at spaces.
  command.args = {"--check", "--output", "some dir"};
  command.set_env("JAVA_HOME", "/opt/java");
  // Whatever streams the caller asked for, the runner sets its own.
  command.stdout_mode = platform::StreamMode::Inherit;
  auto outcome =
      run_norvale_helper(command, make_cancel_flag(), {}, helper.log, std::chrono::seconds(60));
  ASSERT_TRUE(outcome) << error_of(outcome);
  // The output was captured although the command asked for an inherited stream.
  EXPECT_EQ(outcome->output, "ok\n");
  auto runs = test::read_companion_journal(helper.journal);
  // Guards the indexing below and shows that the helper was started exactly once.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--check", "--output", "some dir"));
  EXPECT_EQ(runs[0].env["JAVA_HOME"], "/opt/java");
  EXPECT_EQ(runs[0].cwd, helper.program.parent_path().string());
}

}  // namespace
}  // namespace vantor::game::norvale
