/*
 * Runs content installs end to end against a fake download server and checks what is left on disk.
 * A test publishes versions, builds a plan, lets the installer download into staging and commit,
 * then compares the mods directory, the index and the storage leftovers. Progress events serve
 * both as results to check and as the moment to inject a fault, since the commit announces itself
 * by label. The later tests fail or kill the commit at chosen steps and expect a rollback, a
 * finished install, or backups kept for recovery.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <mutex>

#include "content_changes_support.h"
#include "game/content_discovery/identity_cache.h"
#include "game/content_install/index.h"
#include "game/content_install/install_commit.h"
#include "game/content_install/install_execute.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/install_planning.h"
#include "game/content_install/lock.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/content_tree.h"
#include "support/crash_harness.h"

namespace vantor::game::content_install {
namespace {

using test::error_text;
using test::PublishedVersion;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects progress for later checks. The sink captures this, so the object must outlive the run.
// The mutex guards events alone: on_event is called before it is taken, so a hook may call
// labels() without deadlock, but must do its own locking if events arrive on several threads.
struct Recorded {
  std::mutex mutex;
  std::vector<ProgressEvent> events;
  std::function<void(const ProgressEvent&)> on_event;
  ProgressSink sink() {
    return [this](ProgressEvent event) {
      if (on_event) on_event(event);
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
  }
  // Folds runs of the same label into one, so the number of progress updates within a phase does
  // not matter. A label that returns after another one is listed again.
  std::vector<std::string> labels() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != e.label) out.push_back(e.label);
    return out;
  }
  // Searches backwards because later events may carry no rows; the newest event that has them
  // holds the final state of the transfers.
  std::vector<TransferState> last_rows() {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->items) {
        std::vector<TransferState> states;
        for (const auto& row : it->items->items) states.push_back(row.state);
        return states;
      }
    return {};
  }
};

// Counts this process's live threads by name through Linux's /proc. The kernel keeps at most 15
// characters of a thread name, and vantor-download is exactly 15 long, so the full comparison
// works.
size_t download_threads() {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "vantor-download") ++count;
  }
  return count;
}

class ExecuteTest : public test::ContentChangesTest {
 protected:
  // Publishes five projects with the newer version listed first. For project 0 that is v2p0 with
  // p0-2.jar and v1p0 with p0-1.jar, so installing v1 and planning v2 gives an update that also
  // changes the file name.
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      const std::string n = std::to_string(i);
      publish("PRJ" + n, "Project " + n,
              {{"v2p" + n, "PRJ" + n, "p" + n + "-2.jar", test::content_bytes("p2-" + n), "2.0"},
               {"v1p" + n, "PRJ" + n, "p" + n + "-1.jar", test::content_bytes("p1-" + n), "1.0"}});
    }
  }
  // Throws when planning fails, so a broken setup stops the test before it can look like an
  // install error. The plan is returned by value, and several tests alter it before running it.
  ContentInstallPlan plan_of(std::vector<std::string> ids) {
    std::vector<modrinth::Version> versions;
    for (const auto& id : ids) versions.push_back(version_of(id));
    auto plan = check_version_selection(client, data_dir, kInstance, ContentKind::Mod, profile,
                                        versions, false);
    if (!plan) throw std::runtime_error(plan.error().full_text());
    return *plan;
  }
  Result<InstallReport> run(const ContentInstallPlan& plan, Recorded* recorded = nullptr,
                            size_t workers = 4) {
    InstallOptions options;
    options.concurrency = workers;
    options.icon_test = http_test;
    return execute_install_plan(downloads, data_dir, kInstance, plan,
                                recorded ? recorded->sink() : ProgressSink(), options);
  }
  // Installs the version and returns the index after.
  ContentIndex install(std::vector<std::string> ids) {
    auto report = run(plan_of(ids));
    if (!report) throw std::runtime_error(report.error().full_text());
    return *read_content_index(storage());
  }
};

TEST_F(ExecuteTest, InstallsWithProgressAndLeavesNothingBehind) {
  Recorded recorded;
  auto report = run(plan_of({"v1p0", "v1p1"}), &recorded);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->new_count, 2u);
  EXPECT_THAT(report->file_names, ElementsAre("p0-1.jar", "p1-1.jar"));
  EXPECT_EQ(test::read_file(mods() / "p0-1.jar"), test::content_bytes("p1-0"));
  EXPECT_THAT(recorded.labels(), ElementsAre("Checking content destination and managed provenance",
                                             "Downloading content files",
                                             "Committing verified content and managed index",
                                             "Content installation complete"));
  // Staged files carry internal artifact- names. The user must see destinations such as
  // mods/p0-1.jar, so labels, details and rows are searched for leaks.
  for (const auto& event : recorded.events) {
    EXPECT_THAT(event.label, Not(HasSubstr("artifact-")));
    if (event.detail) {
      EXPECT_THAT(*event.detail, Not(HasSubstr("artifact-")));
    }
    if (event.items) {
      for (const auto& row : event.items->items) EXPECT_THAT(*row.name, StartsWith("mods/p"));
    }
  }
  EXPECT_EQ(recorded.events.back().kind, kProgressCount);
  EXPECT_EQ(recorded.events.back().done, 2u);
  auto index = read_content_index(storage());
  ASSERT_EQ(index->entries.size(), 2u);
  EXPECT_EQ(index->entries[0].download_url,
            "https://cdn.modrinth.com/data/PRJ0/versions/v1p0/p0-1.jar");
  EXPECT_EQ(index->entries[0].sha512,
            test::sha_hex(test::content_bytes("p1-0"), download::DigestKind::Sha512));
  expect_storage_clean();
  // A successful install also feeds the identity cache, so the file can be recognised by hash,
  // size and kind without asking the server.
  auto cached = content_discovery::cached_identities_for_hashes(
      data_dir, {{index->entries[1].sha512, 2048, ContentKind::Mod}});
  EXPECT_EQ(cached.size(), 1u);

  // A second run finds everything in place.
  auto again = run(plan_of({"v1p0"}));
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->unchanged_count, 1u);
}

TEST_F(ExecuteTest, APublishedDigestInCapitalsIsRecordedInSmallLetters) {
  ContentInstallPlan plan = plan_of({"v1p0"});
  auto capitals = [](modrinth::VersionFile& file) {
    for (char& c : file.hashes["sha512"])
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  // The plan holds the digest twice, in the chosen file and in the version's file list. Both are
  // changed so that the plan still agrees with itself.
  capitals(plan.items[0].file);
  for (auto& file : plan.items[0].version.files) capitals(file);
  auto report = run(plan);
  ASSERT_TRUE(report) << report.error().full_text();
  auto index = read_content_index(storage());
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].sha512,
            test::sha_hex(test::content_bytes("p1-0"), download::DigestKind::Sha512));
}

TEST_F(ExecuteTest, OneItemRunsOneDownloadThread) {
  const PublishedVersion& published = records_by_id.at("v1p3");
  std::atomic<size_t> seen{0};
  // The count is taken while the server is answering, when the download thread must exist. Eight
  // workers are allowed, but one item needs just one of them.
  fake.script(test::cdn_path(published), test::ScriptedAnswer(200, published.bytes, {}, false,
                                                              [&] { seen = download_threads(); }));
  auto report = run(plan_of({"v1p3"}), nullptr, 8);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(seen.load(), 1u);
}

TEST_F(ExecuteTest, UpdateKeepsADisabledFileDisabledAndMovesTheEntryLast) {
  install({"v1p0", "v1p1"});
  std::filesystem::rename(mods() / "p0-1.jar", mods() / "p0-1.jar.disabled");
  auto updates = find_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod);
  ASSERT_TRUE(updates) << updates.error().full_text();
  ASSERT_EQ(updates->size(), 2u);
  // Both mods have updates, but only the first is planned; p1 has to keep its old version and its
  // place.
  auto plan =
      plan_content_updates(client, data_dir, kInstance, profile, ContentKind::Mod, {(*updates)[0]});
  ASSERT_TRUE(plan) << plan.error().full_text();
  auto report = run(*plan);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->updated_count, 1u);
  EXPECT_THAT(files_in(mods()), ElementsAre("p0-2.jar.disabled", "p1-1.jar"));
  auto index = read_content_index(storage());
  ASSERT_EQ(index->entries.size(), 2u);
  // The replaced entry moves behind p1. The index stores the plain name p0-2.jar and keeps the
  // disabled state in its own field, while the file on disk carries the .disabled suffix.
  EXPECT_EQ(index->entries[1].project_id, "PRJ0");
  EXPECT_EQ(index->entries[1].filename, "p0-2.jar");
  EXPECT_FALSE(index->entries[1].enabled);
  expect_storage_clean();
}

TEST_F(ExecuteTest, ALoneDisabledCopyIsTargetedUnlessTheItemIsADependency) {
  // The disabled file is not in the index, so it belongs to the user. A directly chosen item aims
  // at that copy and is refused because its bytes differ.
  dir.write("instances/1/game/mods/p0-1.jar.disabled", "old");
  ContentInstallPlan plan = plan_of({"v1p0"});
  EXPECT_THAT(error_text(run(plan)),
              HasSubstr(format_context("Refusing to overwrite an unmanaged content file: {}",
                                       mods() / "p0-1.jar.disabled")));
  // A dependency aims at the enabled name instead, so the same disabled file now counts as a
  // conflict.
  plan.items[0].is_dependency = true;
  EXPECT_EQ(error_text(run(plan)),
            "Content destination conflicts with another enabled/disabled file");
  // With bytes equal to the published ones there is nothing to overwrite: the file is taken into
  // the index as unchanged and stays disabled.
  dir.write("instances/1/game/mods/p0-1.jar.disabled", test::content_bytes("p1-0"));
  plan.items[0].is_dependency = false;
  auto report = run(plan);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->unchanged_count, 1u);
  EXPECT_FALSE(read_content_index(storage())->entries.at(0).enabled);
}

TEST_F(ExecuteTest, RefusalsBeforeAnythingIsStaged) {
  // The lock of another operation that is still running.
  std::optional<ContentLock> held;
  struct Case {
    std::function<void(ContentInstallPlan&)> setup;
    std::string error;
  };
  // Setups run after v1p0 is installed and v2p0 is planned. Some spoil the plan, some the files or
  // the index, and two replace the plan because their collision concerns another project.
  const Case cases[] = {
      {[](ContentInstallPlan& p) { p.instance_id = 2; },
       "Installation plan belongs to a different instance"},
      {[](ContentInstallPlan& p) { p.items.assign(65, p.items[0]); },
       "Installation plan is empty or exceeds its item limit"},
      {[this](ContentInstallPlan&) { dir.write("instances/1/game/mods/p0-1.jar", "edited"); },
       "has been modified; refusing to replace it"},
      {[this](ContentInstallPlan& p) {
         p = plan_of({"v1p1"});
         dir.write("instances/1/game/mods/p1-1.jar", "x");
         dir.write("instances/1/game/mods/p1-1.jar.disabled", "y");
       },
       "Enabled and disabled copies collide for p1-1.jar"},
      {[this](ContentInstallPlan& p) {
         p = plan_of({"v1p2"});
         auto index = *read_content_index(storage());
         // PRJ0's entry now claims p2-1.jar, the very name that v1p2 wants to install.
         index.entries[0].filename = "p2-1.jar";
         ASSERT_TRUE(save_content_index(storage(), index));
       },
       "Content filename belongs to a different managed project"},
      {[&](ContentInstallPlan&) {
         auto lock = ContentLock::acquire(storage(), ContentLockForm::Adoption);
         ASSERT_TRUE(lock) << lock.error().full_text();
         // Moving the lock into held keeps it alive after the setup returns; otherwise it would be
         // released before the install tries to take it.
         held.emplace(std::move(*lock));
       },
       "Another content operation is active (or a stale .content.lock needs review)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove_all(storage());
    std::filesystem::create_directories(mods());
    install({"v1p0"});
    ContentInstallPlan plan = plan_of({"v2p0"});
    c.setup(plan);
    // Taken after the setup, because the setup itself may edit files. The comparison must show
    // only what the refused install did.
    const auto index_before = test::read_file(storage() / "content-index.json");
    const auto files_before = files_in(mods());
    EXPECT_THAT(error_text(run(plan)), HasSubstr(c.error));
    EXPECT_EQ(files_in(mods()), files_before);
    EXPECT_EQ(test::read_file(storage() / "content-index.json"), index_before);
    // The other operation has to end before the storage is checked for leftovers, as its lock
    // lives there.
    held.reset();
    expect_storage_clean();
  }
}

TEST_F(ExecuteTest, StagingFailuresMarkTheRowsAndChangeNothing) {
  // Every attempt of the download gets the same answer.
  auto answer_always = [this](const std::string& version, test::ScriptedAnswer answer) {
    for (int i = 0; i < 12; ++i) fake.script(test::cdn_path(records_by_id.at(version)), answer);
  };
  struct Case {
    std::string version;
    std::function<void()> setup;
    std::string error;
    TransferState row;
  };
  // The rows cover a missing file, wrong bytes, a body of 2049 bytes where 2048 were published, a
  // user's file in the way and a cancellation. Where the expected error is empty it matches
  // whatever text comes, so the row state and the untouched files decide.
  const Case cases[] = {
      {"v1p0", [&] { answer_always("v1p0", test::ScriptedAnswer(404, "missing")); }, "404",
       TransferState::Failed},
      {"v1p1",
       [&] { answer_always("v1p1", test::ScriptedAnswer(200, test::content_bytes("other"))); }, "",
       TransferState::Failed},
      {"v1p2",
       [&] { answer_always("v1p2", test::ScriptedAnswer(200, test::content_bytes("p1-2", 2049))); },
       "", TransferState::Failed},
      {"v1p3", [&] { dir.write("instances/1/game/mods/p3-1.jar", "the user's own file"); },
       "Refusing to overwrite an unmanaged content file: ", TransferState::Failed},
      {"v1p4",
       [&] {
         const PublishedVersion& published = records_by_id.at("v1p4");
         // The answer carries the right bytes, so the cancellation alone must stop the install and
         // mark the row as cancelled, not failed.
         answer_always("v1p4", test::ScriptedAnswer(200, published.bytes, {}, false,
                                                    [&] { cancel->cancel(); }));
       },
       "Operation cancelled", TransferState::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Recorded recorded;
    // Planned before the setup, so the obstacle first shows up during execution; the user's
    // p3-1.jar does not exist yet at this point.
    const ContentInstallPlan plan = plan_of({c.version});
    c.setup();
    const auto files_before = files_in(mods());
    auto result = run(plan, &recorded);
    EXPECT_THAT(error_text(result), HasSubstr(c.error));
    EXPECT_THAT(recorded.last_rows(), ElementsAre(c.row));
    EXPECT_FALSE(std::filesystem::exists(storage() / "content-index.json"));
    EXPECT_EQ(files_in(mods()), files_before);
    expect_storage_clean();
    // The cancel token is shared across rounds, so one that was triggered must not carry over into
    // the next.
    cancel->reset();
  }
}

TEST_F(ExecuteTest, IndexEditedDuringADownloadFailsTheCommit) {
  install({"v1p0"});
  const PublishedVersion& published = records_by_id.at("v1p1");
  // The edit lands after the install has read the index and before it commits. Committing anyway
  // would overwrite the new title with older data, so the commit has to notice the change and give
  // up.
  fake.script(test::cdn_path(published), test::ScriptedAnswer(200, published.bytes, {}, false, [&] {
                auto index = *read_content_index(storage());
                index.entries[0].title = "renamed elsewhere";
                ASSERT_TRUE(save_content_index(storage(), index));
              }));
  auto result = run(plan_of({"v1p1"}));
  EXPECT_EQ(error_text(result),
            "Content installation rolled back; original files were kept: The content index changed "
            "while files were downloading; refresh and try again");
  EXPECT_THAT(files_in(mods()), ElementsAre("p0-1.jar"));
  expect_storage_clean();
}

TEST_F(ExecuteTest, AFailedPublishRollsEverythingBack) {
  install({"v1p0", "v1p1"});
  const std::string index_before = test::read_file(storage() / "content-index.json");
  const ContentInstallPlan plan = plan_of({"v2p0", "v2p1", "v1p2", "v1p3", "v1p4"});
  platform::faults::Scope faults;
  Recorded recorded;
  // Arming the fault at the commit label keeps earlier renames from using up the skip count. Two
  // updates need two backups, so after four passes the fifth rename fails. The fault fires once,
  // which leaves the rollback's own renames working.
  recorded.on_event = [](const ProgressEvent& event) {
    // Two backups and two publishes pass; the third publish fails.
    if (event.label == "Committing verified content and managed index")
      platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, 4);
  };
  auto result = run(plan, &recorded);
  EXPECT_THAT(error_text(result),
              StartsWith("Content installation rolled back; original files were kept: "
                         "Publish verified content without overwriting other files"));
  EXPECT_THAT(files_in(mods()), ElementsAre("p0-1.jar", "p1-1.jar"));
  EXPECT_EQ(test::read_file(mods() / "p0-1.jar"), test::content_bytes("p1-0"));
  EXPECT_EQ(test::read_file(storage() / "content-index.json"), index_before);
  expect_storage_clean();
}

TEST_F(ExecuteTest, ARollbackThatCannotRestoreKeepsTheBackups) {
  // The commit makes three renames: backup of p0-1.jar, publish of the new p0-1.jar, publish of
  // p1-1.jar.
  install({"v1p0"});
  // The same file name in the new version, so its backup must go back to the published path.
  publish("PRJ0", "Project 0", {{"v3p0", "PRJ0", "p0-1.jar", test::content_bytes("p3-0"), "3.0"}});
  const ContentInstallPlan plan = plan_of({"v3p0", "v1p1"});
  platform::faults::Scope faults;
  Recorded recorded;
  recorded.on_event = [](const ProgressEvent& event) {
    if (event.label == "Committing verified content and managed index") {
      // Two renames pass and the third fails, which starts the rollback. Its first removal then
      // fails too, so the new p0-1.jar still occupies the path and the backup cannot return
      // without overwriting it.
      platform::faults::inject(platform::FaultPoint::RenameNoReplace, EIO, 1, 2);
      platform::faults::inject(platform::FaultPoint::Unlink, EBUSY, 1);
    }
  };
  auto result = run(plan, &recorded);
  const std::string text = error_text(result);
  EXPECT_THAT(
      text,
      HasSubstr("Installation failed: Publish verified content without overwriting other files"));
  EXPECT_THAT(text, HasSubstr(". Rollback also failed: Remove "));
  EXPECT_THAT(text, HasSubstr("; Cannot restore "));
  EXPECT_THAT(text, HasSubstr("Original backups are preserved in "));
  EXPECT_THAT(text, StartsWith("Rollback failed for "));
  // A separate error kind lets callers tell this state, where files need attention, from an
  // install that was rolled back.
  EXPECT_EQ(result.error().kind(), ErrorKind::Rollback);
  bool kept = false;
  for (const auto& name : files_in(storage()))
    if (name.starts_with(".vantor-content-staging-")) {
      kept = true;
      // backup-0 is the remaining copy of the old mod, so the staging directory must survive,
      // although the lock is still released.
      EXPECT_EQ(test::read_file(storage() / name / "backup-0"), test::content_bytes("p1-0"));
    }
  EXPECT_TRUE(kept);
  EXPECT_FALSE(std::filesystem::exists(storage() / ".content.lock"));
}

TEST_F(ExecuteTest, AFileInPlaceWhoseDirectoryCannotBeFlushedCountsAsPublished) {
  // In the commit of one update the directory flushes come in this order: the journal before
  // the publish, the published file, the journal before the index, the index.
  struct Case {
    int skip;
    bool installed;
  };
  // Skips 0 and 2 hit the journal and force a rollback, because a step that is not durably
  // recorded could not be undone after a crash. Skips 1 and 3 hit a file already in place, which
  // counts as done.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.skip);
    std::filesystem::remove_all(storage());
    std::filesystem::create_directories(mods());
    install({"v1p0"});
    const std::string index_before = test::read_file(storage() / "content-index.json");
    platform::faults::Scope faults;
    Recorded recorded;
    recorded.on_event = [&](const ProgressEvent& event) {
      if (event.label == "Committing verified content and managed index")
        platform::faults::inject(platform::FaultPoint::FsyncDir, EIO, 1, c.skip);
    };
    auto result = run(plan_of({"v2p0"}), &recorded);
    if (c.installed) {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_THAT(files_in(mods()), ElementsAre("p0-2.jar"));
      EXPECT_EQ(read_content_index(storage())->entries.at(0).filename, "p0-2.jar");
    } else {
      // Only the journal must be on disk before a step: without it the step is not taken.
      EXPECT_THAT(error_text(result),
                  StartsWith("Content installation rolled back; original files were kept: "
                             "Record the content installation journal: "));
      EXPECT_THAT(files_in(mods()), ElementsAre("p0-1.jar"));
      EXPECT_EQ(test::read_file(storage() / "content-index.json"), index_before);
    }
    expect_storage_clean();
  }
}

TEST_F(ExecuteTest, TheNextInstallFinishesTheRollbackOfAKilledCommit) {
  install({"v1p0"});
  // What a commit killed right after publishing the update of p0 leaves: the old file in the
  // staging's backup, the new one unrecorded in mods/, a journal saying so, a dead temporary.
  auto staging = platform::TempDir::create(storage(), kStagingDirPrefix);
  ASSERT_TRUE(staging);
  std::filesystem::rename(mods() / "p0-1.jar", staging->path() / "backup-0");
  const std::string published = test::content_bytes("p2-0");
  dir.write("instances/1/game/mods/p0-2.jar", published);
  // The journal names where the old file was, where it is now and what replaced it. The digest
  // matches the bytes written to mods/ above.
  JournalStep step;
  step.former = "p0-1.jar";
  step.backup = "backup-0";
  step.published = "p0-2.jar";
  step.published_sha512 = test::sha_hex(published, download::DigestKind::Sha512);
  InstallJournalRecord journal;
  journal.steps.push_back(step);
  ASSERT_TRUE(write_install_journal(staging->path(), journal));
  // Giving up ownership leaves the directory on disk after the object is gone, as a killed process
  // would.
  staging->keep();
  auto dead = platform::TempFile::create(mods(), kPublishTempPrefix);
  ASSERT_TRUE(dead);
  dead->keep();

  // Installs an unrelated mod: the recovery must come from starting an operation, not from
  // touching p0 again. No lock file was left behind, so it cannot depend on taking one over.
  auto report = run(plan_of({"v1p1"}));
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_THAT(files_in(mods()), ElementsAre("p0-1.jar", "p1-1.jar"));
  EXPECT_EQ(test::read_file(mods() / "p0-1.jar"), test::content_bytes("p1-0"));
  EXPECT_EQ(read_content_index(storage())->entries.size(), 2u);
  expect_storage_clean();
}

// A process killed at any file step of an install that replaces one mod and adds another:
// the next operation on the instance takes the dead lock over and leaves the storage as it
// was before or as the install leaves it, byte for byte, with nothing of the install left.
TEST_F(ExecuteTest, AnInstallKilledAtAnyStepIsFinishedOrWalkedBackByTheNextOperation) {
  // Every round must start from the same bytes, since the results are compared with snapshots of
  // the whole tree.
  const auto reset = [&] {
    std::filesystem::remove_all(storage());
    std::filesystem::create_directories(mods());
    install({"v1p0", "v1p1"});
  };
  reset();
  const test::TreeSnapshot before = test::content_tree(storage());
  install({"v2p0", "v1p2"});
  const test::TreeSnapshot after = test::content_tree(storage());
  ASSERT_NE(before, after);
  reset();
  // Built once and reused: the plan stays valid because reset() restores the state it was made
  // for.
  const ContentInstallPlan plan = plan_of({"v2p0", "v1p2"});
  for (platform::FaultPoint point :
       {platform::FaultPoint::RenameNoReplace, platform::FaultPoint::Rename,
        platform::FaultPoint::FsyncDir, platform::FaultPoint::FsyncFile,
        platform::FaultPoint::Unlink}) {
    SCOPED_TRACE(static_cast<int>(point));
    // The run that outlived the last step installed it.
    reset();
    int rolled_back = 0, installed = 0, taken_over = 0;
    // Kills the install at a later occurrence of the step each time until a run gets through. The
    // second callback checks the storage after each attempt, and the result is the number of
    // killed runs.
    const int killed = test::kill_at_each_step(
        point, [&] { return run(plan).has_value(); },
        [&](int skip) {
          SCOPED_TRACE(skip);
          {
            // Taking the lock is what triggers the recovery; no install follows. The inner block
            // releases it before the snapshot, or its own .content.lock would be reported as a
            // leftover.
            auto next = ContentLock::acquire(storage(), ContentLockForm::Adoption);
            ASSERT_TRUE(next) << next.error().full_text();
            taken_over += next->taken_over() ? 1 : 0;
          }
          const test::TreeSnapshot now = test::content_tree(storage());
          EXPECT_EQ(test::leftovers(now, {".content.lock", ".vantor-content-", ".vantor-lock-"}),
                    std::vector<std::string>{});
          // There is no third outcome: a tree that differs from the finished install must equal
          // the starting one, so a mix of old and new files fails.
          if (now == after) {
            ++installed;
          } else {
            ++rolled_back;
            EXPECT_EQ(now, before) << test::describe_difference(now, before);
          }
          reset();
        });
    // Zero would mean that the install does not reach this kind of step, and the round would prove
    // nothing.
    EXPECT_GT(killed, 0);
    // Every killed run left its lock; the run that outlived the last step is checked too.
    EXPECT_EQ(taken_over, killed);
    // The surviving run adds one check: with 6 kills there are 7 outcomes to count.
    EXPECT_EQ(killed + 1, rolled_back + installed);
  }
}

}  // namespace
}  // namespace vantor::game::content_install
