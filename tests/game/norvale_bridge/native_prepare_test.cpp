/*
 * Exercises the making of a native client build from start to finish, with a scripted companion
 * program in the tool's place. A test describes the wanted result as a NativeOutcome, rule() turns
 * it into the JSON that the program obeys, tool() installs it, and prepare() runs the code under
 * test on a temporary data folder. The program keeps a journal, and runs() reads it back, so a
 * test can check the arguments, the files the tool saw and the number of runs. Call pin() before
 * rule() and tool(), because the reported base version and the tool's folder both depend on the
 * pinned build.
 */
#include "game/norvale_bridge/native_prepare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "game/norvale/instance_record.h"
#include "game/norvale/metadata.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/manifest.h"
#include "game/norvale_lumwing/mixin.h"
#include "launcher_state/store/paths.h"
#include "platform/companion_names.h"
#include "records/json_text.h"
#include "records/json_value.h"
#include "support/companion_programs.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "support/test_zip.h"

namespace vantor::game::norvale_bridge {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint64_t kInstance = 4;
// Seven readable characters and 33 zeros make a revision of 40 characters. The same seven stand in
// the middle of the build name below, and a build whose name and revision disagree there is
// refused with kNameRevisionDiffers.
const std::string kSelected = "abc1234" + std::string(33, '0');
const std::string kPinned = "fedcba9" + std::string(33, '0');
constexpr std::string_view kSelectedName = "native-abc1234-0123456789ab";
constexpr std::string_view kPinnedName = "native-fedcba9-0123456789ab";

// The result includes the surrounding quotes, so callers put it into a JSON template as it is. A
// report goes through here as well, after it has been formatted as JSON, because it is then the
// text of a file inside the rule's own JSON.
std::string json_quoted(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

// A success gives a fixed text instead of touching error(), so a comparison with an expected
// message fails with a readable difference.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().full_text();
}

// What the tool leaves for one native build: its report, its client and the finished marker.
struct NativeOutcome {
  // Has to be spelled out, because the constructor below suppresses the implicit one, and both {}
  // and NativeOutcome() rely on the member defaults.
  NativeOutcome() = default;
  NativeOutcome(std::string name_, std::string norvale_, std::string mods_)
      : name(std::move(name_)), norvale(std::move(norvale_)), mods(std::move(mods_)) {}
  // Takes a pointer to the member to change, so a test case can name just the field that differs
  // from a good build. It returns a reference to the object itself; on a temporary that reference
  // lasts until the end of the full expression, so copy the result or use it at once.
  NativeOutcome& with(std::string NativeOutcome::*field, std::string value) {
    this->*field = std::move(value);
    return *this;
  }
  std::string name = std::string(kSelectedName);
  std::string norvale = kSelected;
  // This and left_out are raw JSON that goes into the report unquoted, so a value must be a
  // well-formed array. The name and the revision are quoted by rule().
  std::string mods = R"([{"id":"vantor_lumwing"}])";
  std::string left_out = "[]";
  std::string base;  // empty: the selected build's version
  std::string said;  // empty: "Built <name>\n"
};

struct PrepareTest : ::testing::Test {
  // The assertion sits in pin() and not here, because ASSERT_TRUE returns from its function in a
  // way that only a void function allows.
  PrepareTest() { pin(false); }

  // Signs a new build with the official or the legacy key and hands it to the instance's metadata.
  // A test may call it again halfway, but rules made before that still report the old build's
  // version as their base.
  void pin(bool legacy) {
    build = test::signed_build(legacy ? legacy_signer : official,
                               legacy ? "nightly-2025-02-03-abc1234" : test::kTestBuildVersion);
    launcher_state::Instance instance;
    instance.id = kInstance;
    instance.runtime = launcher_state::Runtime::norvale(build);
    ASSERT_TRUE(norvale::write_norvale_instance_build(data.path(), instance, keys));
    // The parameter hides the member of the same name, hence the explicit this. tool() reads the
    // member to pick the tool release that goes with the build.
    this->legacy = legacy;
  }

  // One tool rule that compiles `outcome`, for the given run (0: every run).
  std::string rule(const NativeOutcome& outcome, int run = 0, int exit = 0) const {
    // The companion program fills in the variable when it runs, so the rule need not know which
    // home folder the tool is given. The tests expect the result under norvale/versions in the
    // data folder, which is what native() returns.
    const std::string dir = "${env:NORVALE_LAUNCHER_HOME}/versions/" + outcome.name + "/";
    const std::string report =
        fmt::format(R"({{"base":{},"norvale":{},"mods":{},"left_out":{}}})",
                    json_quoted(outcome.base.empty() ? build.version : outcome.base),
                    json_quoted(outcome.norvale), outcome.mods, outcome.left_out);
    // Doubled braces are fmt's escape, so the tree entry comes out as ${argv:2}, which is the path
    // the journal lists as args[1]. The steps put the report and the client in place before the
    // marker, as a finished build has them. The client's text contains the name and the revision,
    // so a test can work out its hash without reading the file.
    return fmt::format(
        R"({{"args":["native-build"],{}"journal_trees":["${{argv:2}}"],"steps":[)"
        R"({{"write":{{"path":{},"text":{}}}}},)"
        R"({{"write":{{"path":{},"text":{}}}}},)"
        R"({{"write":{{"path":{},"text":""}}}},)"
        R"({{"stdout":{}}}],"exit":{}}})",
        run ? fmt::format(R"("run":{},)", run) : "",
        json_quoted(dir + std::string(kCompiledBuildName)), json_quoted(report),
        json_quoted(dir + std::string(platform::kNorvaleClientProgram)),
        json_quoted("client " + outcome.name + outcome.norvale),
        json_quoted(dir + std::string(kInstalledMarkerName)),
        json_quoted(outcome.said.empty() ? "Built " + outcome.name + "\n" : outcome.said), exit);
  }
  // The tool installed as a finished earlier run left it, so no run asks the network.
  void tool(const std::vector<std::string>& rules) {
    // Calling this again replaces the rules but leaves the journal alone, so runs() goes on
    // counting over several calls in one test.
    std::string list;
    for (const std::string& r : rules) list += (list.empty() ? "" : ",") + r;
    const std::string script =
        fmt::format(R"({{"journal":{},"programs":{{"norvale-launcher":[{}]}}}})",
                    json_quoted(journal().native()), list);
    // The folder follows from the release that belongs to an official or a legacy build, so a tool
    // installed before pin() changed the kind would lie in the wrong place.
    const fs::path dir = launcher_tool_dir(data.path(), pinned_tool_release(legacy));
    test::install_companion_programs(dir, {platform::kNorvaleLauncherProgram}, script);
    // The marker holds the hash of the program's bytes, which is what makes the installation count
    // as complete.
    data.write(fs::relative(dir / std::string(kToolMarkerName), data.path()).native(),
               test::companion_sha256(test::companion_program_bytes()));
  }
  // A package in the native mods folder, switched on in the instance's mod list.
  void native_mod(std::string_view file, std::string_view id, std::string_view pin = {}) {
    const fs::path game = launcher_state::instance_game_dir(data.path(), kInstance);
    const fs::path path =
        game / std::string(norvale_content::kNorvaleNativeModsFolder) / std::string(file);
    // The text grows with each call and the whole file is written anew, so mods added earlier stay
    // switched on. Adding the same id twice repeats its line: two calls for alpha leave
    // mod.alpha:true in there two times.
    enabled += "mod." + std::string(id) + ":true\n";
    data.write(
        fs::relative(game / std::string(norvale_content::kModStatesFileName), data.path()).native(),
        enabled);
    // Without a pin the norvale key is left out altogether and not written as an empty string.
    // Giving a pin for the same file and id changes the package's bytes, which the test for
    // changed inputs uses.
    data.write(fs::relative(path, data.path()).native(),
               test::make_zip({{"norvale-native.json",
                                pin.empty() ? fmt::format(R"({{"id":{}}})", json_quoted(id))
                                            : fmt::format(R"({{"id":{},"norvale":{}}})",
                                                          json_quoted(id), json_quoted(pin))},
                               {"src/main.nv", std::string("code of ") + std::string(id)}}));
  }

  // Runs the preparation once with the fixture's build and keys. The labels of the previous call
  // are dropped first, so an expectation on them speaks of the latest call alone. The cancel flag
  // and the sink are passed twice, as arguments and inside the context, and both places must get
  // the same ones.
  Result<fs::path> prepare(SharedCancelFlag cancel = make_cancel_flag()) {
    NorvaleToolContext context;
    context.data_dir = data.path();
    context.instance_id = kInstance;
    context.cancel = cancel;
    context.setup.keys = keys;
    labels.clear();
    const ProgressSink sink = [this](ProgressEvent event) {
      // Events may arrive on another thread, so each append takes the lock. The tests read the
      // labels without it, which is fine only because they do so after the call has returned.
      const std::lock_guard lock(mutex);
      labels.push_back(event.label);
    };
    context.progress = sink;
    return prepare_norvale_native_build(data.path(), kInstance, build, cancel, sink, context);
  }

  std::vector<test::CompanionRun> runs() const { return test::read_companion_journal(journal()); }
  fs::path journal() const { return data / "journal.jsonl"; }
  fs::path instance_dir() const { return launcher_state::instance_dir(data.path(), kInstance); }
  fs::path record_path() const { return instance_dir() / std::string(kNativeBuildRecordName); }
  // Reads the file afresh on each call, so a value kept from before a rebuild can be compared with
  // the one after it.
  Result<norvale::NativeBuild> record() const {
    return norvale::read_norvale_json<norvale::NativeBuild>(record_path());
  }
  fs::path native(std::string_view name) const {
    return data / "norvale/versions" / std::string(name);
  }
  // A folder that is missing or unreadable counts as left over too: is_empty then returns false
  // and sets the error. Expecting false here therefore demands that the folder exists and is
  // empty.
  bool inputs_left() const {
    std::error_code ec;
    return !fs::is_empty(data / std::string(kBuildInputDirName), ec) || ec;
  }

  test::TempDir data;
  test::TestSigner official, legacy_signer;
  // Built from the addresses of the two signers, so they must be declared above it. All members
  // are ready before the constructor's body calls pin().
  norvale::TrustKeys keys = test::trust_keys(&official, &legacy_signer);
  norvale::Build build;
  bool legacy = false;
  // Mirrors what native_mod() has written to the mod list. A test that deletes the game folder
  // must clear it too, or the next mod brings the old lines back.
  std::string enabled;
  std::mutex mutex;
  std::vector<std::string> labels;
};

TEST_F(PrepareTest, BuildsOnceRecordsItAndReusesItWithoutTheTool) {
  tool({rule({})});
  auto built = prepare();
  ASSERT_TRUE(built) << error_of(built);
  EXPECT_EQ(*built, native(kSelectedName));
  EXPECT_THAT(labels, Contains(std::string(kPreparingNativeBuild)));
  EXPECT_FALSE(inputs_left());

  const std::vector<test::CompanionRun> first = runs();
  ASSERT_EQ(first.size(), 1u);
  // Checked with ASSERT because the lines below index into the arguments.
  ASSERT_EQ(first[0].args.size(), 7u);
  EXPECT_EQ(fs::path(first[0].args[1]).parent_path(), data / std::string(kBuildInputDirName));
  // The input folder's own name is not known beforehand, so the second argument is compared with
  // itself; its parent was checked just above. What this fixes is the number, the order and the
  // values of the other arguments.
  EXPECT_THAT(first[0].args,
              ElementsAre("native-build", first[0].args[1], "--version", build.version,
                          "--trust-native-code", "--instance", "norvale"));
  // The mix-in reaches the tool byte for byte.
  EXPECT_EQ(test::sorted_tree(first[0].trees.at(first[0].args[1])), test::lumwing_mixin_tree());

  auto stored = record();
  ASSERT_TRUE(stored) << error_of(stored);
  // With no native mods the fingerprint comes from the mix-in, the build and an empty mod list.
  EXPECT_EQ(stored->fingerprint,
            native_build_fingerprint(norvale_lumwing::lumwing_mixin_fingerprint(), build, {}));
  EXPECT_EQ(stored->lumwing, norvale_lumwing::lumwing_mixin_fingerprint());
  EXPECT_EQ(stored->base, build.version);
  EXPECT_EQ(stored->version, kSelectedName);
  EXPECT_EQ(stored->norvale, kSelected);
  // This is the text rule() has the tool write as the client: the word client, a space, the
  // build's name and the revision without a gap.
  EXPECT_EQ(stored->sha256,
            test::companion_sha256("client " + std::string(kSelectedName) + kSelected));

  // Nothing has changed, so the answer must come from the record: the same path, no further
  // journal entry and no label about preparing a build.
  auto again = prepare();
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(*again, *built);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_THAT(labels, Not(Contains(std::string(kPreparingNativeBuild))));
  EXPECT_THAT(test::read_file(instance_dir() / std::string(kToolLogName)),
              Not(HasSubstr("[Vantor]")))
      << "the revision is the selected one, so there is nothing to log";
}

// The cases build on one another: each starts from the files and the record that the one before it
// left, so their order matters. Every change must cost exactly one more tool run.
TEST_F(PrepareTest, ChangedInputsBuildAgain) {
  const struct {
    const char* what;
    std::function<void(PrepareTest&)> change;
    // True where the change lies outside the fingerprint. The last two cases alter the record's
    // lumwing field and the client file, so a build is due although the new record carries the
    // same fingerprint as the old.
    bool same_inputs;
  } cases[] = {
      {"a native mod enabled", [](PrepareTest& t) { t.native_mod("a.nvnmod", "alpha"); }, false},
      {"its package changed", [](PrepareTest& t) { t.native_mod("a.nvnmod", "alpha", kPinned); },
       false},
      {"the last one disabled",
       [](PrepareTest& t) {
         const fs::path mods = launcher_state::instance_game_dir(t.data.path(), kInstance) /
                               std::string(norvale_content::kNorvaleNativeModsFolder);
         // Only the file name changes, while the mod list still says mod.alpha:true. The new
         // ending alone must take the package out of the inputs.
         fs::rename(mods / "a.nvnmod", mods / "a.nvnmod.disabled");
       },
       false},
      {"another launcher's mix-in",
       [](PrepareTest& t) {
         auto stored = t.record();
         ASSERT_TRUE(stored);
         // The stored fingerprint is left as it was, so the difference in this one field has to be
         // enough to trigger the build.
         stored->lumwing = std::string(64, '0');
         ASSERT_TRUE(norvale::write_metadata_atomically(t.record_path(), *stored));
       },
       true},
      {"the client replaced",
       [](PrepareTest& t) {
         // The client's bytes no longer match the hash in the record, so the finished build must
         // not be reused.
         t.data.write(
             fs::relative(t.native(kSelectedName) / std::string(platform::kNorvaleClientProgram),
                          t.data.path())
                 .native(),
             "other client");
       },
       true},
  };
  tool({rule({})});
  ASSERT_TRUE(prepare());
  size_t expected_runs = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the change, since the build that follows replaces the record.
    const std::string before = record()->fingerprint;
    c.change(*this);
    auto built = prepare();
    ASSERT_TRUE(built) << error_of(built);
    EXPECT_EQ(runs().size(), ++expected_runs);
    EXPECT_THAT(labels, Contains(std::string(kPreparingNativeBuild)));
    EXPECT_EQ(record()->fingerprint == before, c.same_inputs);
  }
  // The last mod was disabled before the mix-in case: the fingerprint is the mod-less one again.
  EXPECT_EQ(record()->fingerprint,
            native_build_fingerprint(norvale_lumwing::lumwing_mixin_fingerprint(), build, {}));
}

// An official build first runs with pins honoured and a legacy one with --ignore-pins; the second
// run does the opposite. The table covers the causes of a second run: a failing exit code, and a
// first run that succeeds but does not take in every mod.
TEST_F(PrepareTest, TheRetryFlipsHowRevisionPinsAreTreated) {
  const NativeOutcome pinned_build{std::string(kPinnedName), kPinned,
                                   R"([{"id":"vantor_lumwing"},{"id":"pinned"}])"};
  const std::string both = R"([{"id":"vantor_lumwing"},{"id":"pinned"},{"id":"second"}])";
  const struct {
    bool legacy;
    int first_exit;
    NativeOutcome retry;
    std::string_view label;
    // The arguments at index 4 and 5. The first is the trust flag in both runs, and the second
    // shows whether --ignore-pins was slipped in before --instance.
    std::vector<std::string> first_tail, retry_tail;
    std::string compiled;
    // What the first run reports. In the second case the id pinned is missing from mods while
    // left_out is empty; in the third both ids are in mods and left_out names second. Either sign
    // is enough for another run.
    NativeOutcome first{};
    bool second_pin = false;
  } cases[] = {
      // Honouring the pin fails; ignoring it compiles on the selected revision.
      {false,
       1,
       {},
       kRetryingUnpinned,
       {"--trust-native-code", "--instance"},
       {"--trust-native-code", "--ignore-pins"},
       kSelected},
      // Ignoring the pin leaves the pinned mod out; honouring it compiles on its revision.
      {true,
       0,
       pinned_build,
       kRetryingPinned,
       {"--trust-native-code", "--ignore-pins"},
       {"--trust-native-code", "--instance"},
       kPinned},
      // Two pinned mods: the first made it in, the second was left out.
      {true,
       0,
       NativeOutcome(std::string(kPinnedName), kPinned, both),
       kRetryingPinned,
       {"--trust-native-code", "--ignore-pins"},
       {"--trust-native-code", "--instance"},
       kPinned,
       NativeOutcome()
           .with(&NativeOutcome::mods, both)
           .with(&NativeOutcome::left_out, R"([{"id":"second"}])"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "legacy " << c.legacy << ", second pin " << c.second_pin);
    // Each case must start clean. A remaining record could be reused, old journal entries would
    // spoil the count of two, and an old log could satisfy the search for the revision line
    // further down.
    fs::remove_all(data / "norvale");
    fs::remove(journal());
    fs::remove(record_path());
    fs::remove(instance_dir() / std::string(kToolLogName));
    // Must come before the rules are made below, because they take their base version from the
    // build set here.
    pin(c.legacy);
    native_mod("p.nvnmod", "pinned", kPinned);
    // The case with the second package stands last, because nothing removes the package again
    // before a following case.
    if (c.second_pin) native_mod("s.nvnmod", "second", kPinned);
    tool({rule(c.first, 1, c.first_exit), rule(c.retry, 2)});
    auto built = prepare();
    ASSERT_TRUE(built) << error_of(built);
    const auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    // The end of the range is exclusive, so this copies the two arguments at index 4 and 5.
    EXPECT_THAT(std::vector(all[0].args.begin() + 4, all[0].args.begin() + 6),
                ElementsAre(c.first_tail[0], c.first_tail[1]));
    EXPECT_THAT(std::vector(all[1].args.begin() + 4, all[1].args.begin() + 6),
                ElementsAre(c.retry_tail[0], c.retry_tail[1]));
    EXPECT_THAT(labels, Contains(std::string(c.label)));
    EXPECT_EQ(record()->norvale, c.compiled);
    // The log names a revision only when it differs from the selected one, so the first case has
    // no such line to look for. Both revisions appear there by their first seven characters.
    if (c.compiled == kPinned) {
      EXPECT_THAT(test::read_file(instance_dir() / std::string(kToolLogName)),
                  HasSubstr("[Vantor] Using Norvale fedcba9 for native mods (selected abc1234)\n"));
    }
  }
}

TEST_F(PrepareTest, AReportedBuildThatFailsACheckIsRefusedAndNotRecorded) {
  // Neither the selected revision nor one that a mod is pinned to. The case that uses it has a
  // build name with the same seven characters, so name and revision agree and the refusal must
  // come from the check on allowed revisions.
  const std::string wrong = "9999999" + std::string(33, '0');
  const struct {
    const char* what;
    // Each outcome departs from a good build in one respect, so the expected error points at a
    // single check.
    NativeOutcome outcome;
    std::string_view error;
  } cases[] = {
      {"the name with a full stop",
       NativeOutcome().with(&NativeOutcome::said, "Built " + std::string(kSelectedName) + ".\n"),
       kNoNativeBuildReported},
      {"name and revision apart",
       NativeOutcome().with(&NativeOutcome::name, "native-1234567-0123456789ab"),
       kNameRevisionDiffers},
      {"no mix-in", NativeOutcome().with(&NativeOutcome::mods, "[]"), kLumwingLeftOut},
      {"another base", NativeOutcome().with(&NativeOutcome::base, "nightly-2024-01-01-0000000"),
       kOtherBase},
      {"a revision not allowed",
       NativeOutcome("native-9999999-0123456789ab", wrong, R"([{"id":"vantor_lumwing"}])"),
       kRevisionMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No case leaves a record behind, so every pass asks the tool again and gets the outcome of
    // its own rule.
    tool({rule(c.outcome)});
    auto built = prepare();
    EXPECT_EQ(error_of(built), c.error);
    EXPECT_FALSE(fs::exists(record_path()));
    EXPECT_FALSE(inputs_left());
  }
  // A name among other words counts.
  tool({rule(NativeOutcome().with(&NativeOutcome::said,
                                  "compiled\tnative-abc1234-0123456789ab in 3 min\r\n"))});
  // The name is found with a tab before it and a carriage return at the end of the line, whereas
  // the full stop stuck to it in the first case made it unusable.
  EXPECT_TRUE(prepare());
}

TEST_F(PrepareTest, NativeModsThatCannotBeUnpackedStopItBeforeTheTool) {
  const struct {
    const char* what;
    std::function<void(PrepareTest&)> setup;
    std::string error;
  } cases[] = {
      {"the reserved id", [](PrepareTest& t) { t.native_mod("l.nvnmod", "vantor_lumwing"); },
       "This mod uses the reserved Lumwing integration name"},
      {"one id twice",
       [](PrepareTest& t) {
         t.native_mod("a.nvnmod", "same");
         t.native_mod("b.nvnmod", "same");
       },
       std::string(kDuplicateNativeModId) + "same"},
  };
  // This rule would produce a good build, so an empty journal proves that the preparation stopped
  // earlier and not that the tool failed.
  tool({rule({})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the packages and the mod list of the previous case. Otherwise the reserved id would
    // still be there and hide the error about the repeated one.
    fs::remove_all(launcher_state::instance_game_dir(data.path(), kInstance));
    enabled.clear();
    c.setup(*this);
    auto built = prepare();
    ASSERT_FALSE(built);
    EXPECT_EQ(error_of(built), c.error);
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(inputs_left());
  }
}

TEST_F(PrepareTest, ARebuildKeepsThePreviousBuildUntilTheNewOneIsRecorded) {
  // A legacy build whose pinned mod made the tool compile on the mod's revision.
  pin(true);
  native_mod("p.nvnmod", "pinned", kPinned);
  const NativeOutcome pinned_build{std::string(kPinnedName), kPinned,
                                   R"([{"id":"vantor_lumwing"},{"id":"pinned"}])"};
  // The first run ignores the pin and reports only the mix-in, so the second honours it and
  // compiles on the pinned revision. Two journal entries exist from here on.
  tool({rule({}, 1), rule(pinned_build, 2)});
  ASSERT_TRUE(prepare());
  ASSERT_EQ(record()->version, kPinnedName);
  const std::string old_record = test::read_file(record_path());
  const fs::path old_dir = native(kPinnedName);
  // Parses the file, so reports are compared by content and not by the layout of their text.
  auto report_of = [&] {
    return norvale::read_norvale_json<records::JsonValue>(old_dir /
                                                          std::string(kCompiledBuildName));
  };
  const auto old_report = report_of();
  ASSERT_TRUE(old_report);

  // Another native mod changes the fingerprint: the rebuild on the pinned revision is due.
  native_mod("b.nvnmod", "beta");
  // What must still hold after a failed rebuild: the record is the same byte for byte, and the old
  // build is complete with report, marker and client.
  auto previous_in_place = [&] {
    EXPECT_EQ(test::read_file(record_path()), old_record);
    EXPECT_EQ(report_of(), old_report) << "base_norvale is taken out again";
    EXPECT_TRUE(fs::is_regular_file(old_dir / std::string(kInstalledMarkerName)));
    EXPECT_TRUE(fs::is_regular_file(old_dir / std::string(platform::kNorvaleClientProgram)));
  };

  // Every tool run fails: the rebuild, then the fresh road with its retry.
  tool({R"({"args":["native-build"],"exit":1})"});
  EXPECT_FALSE(prepare());
  EXPECT_THAT(labels, Contains(std::string(kRebuildingOn) + "fedcba9"));
  // Two runs from the first preparation, one for the rebuild and two for the fresh attempt and its
  // retry make five.
  EXPECT_EQ(runs().size(), 5u);
  // Index 2 is the first run after the earlier two, and args[3] is the value after --version. A
  // rebuild puts the recorded build's name there instead of the selected version.
  EXPECT_EQ(runs()[2].args[3], kPinnedName) << "the rebuild names the recorded build";
  previous_in_place();

  // The tool sees the previous build whole while it makes the new one.
  const std::string rebuilt_name = "native-fedcba9-aaaaaaaaaaaa";
  std::string rebuilt =
      rule({rebuilt_name, kPinned, R"([{"id":"vantor_lumwing"},{"id":"pinned"},{"id":"beta"}])"});
  // Must match the text made by rule() exactly, or find() comes back empty-handed and replace()
  // throws. The closing bracket is left off so that two more folders can be added to the list.
  const std::string trees = R"("journal_trees":["${argv:2}")";
  rebuilt.replace(
      rebuilt.find(trees), trees.size(),
      trees + "," + json_quoted(old_dir.native()) + "," + json_quoted(instance_dir().native()));
  tool({rebuilt});
  auto built = prepare();
  ASSERT_TRUE(built) << error_of(built);
  EXPECT_EQ(*built, native(rebuilt_name));
  const auto all = runs();
  // The journal was not cleared, so the one rebuild that succeeds is entry six, at index 5.
  ASSERT_EQ(all.size(), 6u);
  const auto& seen_old = all[5].trees.at(old_dir.native());
  std::vector<std::string> old_files;
  for (const auto& f : seen_old) old_files.push_back(f.path);
  // The listing is sorted because ElementsAre compares in order. Exactly three files must be
  // there, so the marker was still in place while the tool was at work.
  std::sort(old_files.begin(), old_files.end());
  EXPECT_THAT(old_files,
              ElementsAre(std::string(kInstalledMarkerName), std::string(kCompiledBuildName),
                          std::string(platform::kNorvaleClientProgram)));
  const auto& seen_instance = all[5].trees.at(instance_dir().native());
  const auto seen_record =
      std::find_if(seen_instance.begin(), seen_instance.end(),
                   [](const auto& f) { return f.path == kNativeBuildRecordName; });
  ASSERT_NE(seen_record, seen_instance.end());
  EXPECT_EQ(seen_record->sha256, test::companion_sha256(old_record)) << "still the old record";

  // The record now names the new build, yet the old folder keeps its client and its report reads
  // as it did before the rebuild.
  EXPECT_EQ(record()->version, rebuilt_name);
  EXPECT_NE(test::read_file(record_path()), old_record);
  EXPECT_EQ(report_of(), old_report);
  EXPECT_TRUE(fs::is_regular_file(old_dir / std::string(platform::kNorvaleClientProgram)));
}

TEST_F(PrepareTest, UnpackingRefusesEntriesThatLeaveOrLinkAndCountsWhatItWrites) {
  const struct {
    const char* what;
    // The text of the link entry is the link's target, and its mode 0120777 is that of a Unix
    // symbolic link with full permissions.
    std::vector<test::ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"a parent step",
       {{"ok.txt", "x"}, {"../outside/escaped.txt", "x"}},
       "Unsafe relative path: \"../outside/escaped.txt\""},
      {"a parent step inside",
       {{"a/../../outside/escaped.txt", "x"}},
       "Unsafe relative path: \"a/../../outside/escaped.txt\""},
      {"a link entry",
       {{"link", "../outside", false, 0120777}},
       "Content archive contains a symbolic link"},
      // Declared as one byte each; what is written counts.
      {"sizes that lie",
       {{"big.bin", std::string(norvale_content::kMaxContentEntryBytes + 1, '\0'), true,
         std::nullopt, 1}},
       "Content archive exceeds size limits"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = data.write(fmt::format("pkg{}.nvnmod", n), test::make_zip(c.entries));
    // The counter moves on here, after the package's name has used it, so the first case has
    // pkg0.nvnmod and unpacked0/mod.
    const fs::path destination = data / fmt::format("unpacked{}/mod", n++);
    // Where a step out of the destination would land: ../outside seen from unpacked0/mod is
    // unpacked0/outside. The path a/../../outside leads to the same place, since a/.. cancels out.
    const fs::path outside = destination.parent_path() / "outside";
    EXPECT_EQ(error_of(unpack_native_mod(package, destination)), c.error);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(destination / "link"));
    std::error_code ec;
    // The error is set when the file does not exist, which is the normal case for the entries
    // without big.bin. If a part of it was written before the refusal, that part may not exceed
    // the limit.
    const auto written = fs::file_size(destination / "big.bin", ec);
    if (!ec) {
      EXPECT_LE(written, norvale_content::kMaxContentEntryBytes);
    }
    fs::remove_all(destination.parent_path());
    fs::remove(package);
  }
}

TEST_F(PrepareTest, CancelledBeforeItStartsNothingRuns) {
  tool({rule({})});
  const SharedCancelFlag cancel = make_cancel_flag();
  cancel->cancel();
  // The two entry points report a cancellation with different messages, so each is compared with
  // its own constant.
  EXPECT_EQ(error_of(prepare(cancel)), kPreparationCancelled);
  LauncherToolSetup setup;
  setup.keys = keys;
  EXPECT_EQ(error_of(prepare_norvale_for_launch(data.path(), kInstance, build, cancel, {}, setup)),
            kContentOperationCancelled);
  EXPECT_TRUE(runs().empty());

  // Uses a new flag, because the old one stays set. The same setup then gives a build, which shows
  // that the flag alone had stopped the call before.
  auto built =
      prepare_norvale_for_launch(data.path(), kInstance, build, make_cancel_flag(), {}, setup);
  ASSERT_TRUE(built) << error_of(built);
  EXPECT_EQ(*built, native(kSelectedName));
}

}  // namespace
}  // namespace vantor::game::norvale_bridge
