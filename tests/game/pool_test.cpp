/*
 * Exercises the threaded download pool, the fetching of runtime files and the batched commit that
 * flushes verified temporaries before it names them. The first tests drive the pool with plain
 * lambdas. The fixture tests then run transfers against a local HTTPS server, where a per-test
 * hook can replace an answer, and afterwards compare the error text, the progress rows and the
 * contents of the folder. Injected system errors and killed child processes cover the failure
 * paths, and the last tests drive the batch directly with a flush they control. Server hooks run
 * on other threads, so counters they share with a test are locked or atomic.
 */
#include "game/download/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "game/download/download_batch.h"
#include "game/download/verified_download.h"
#include "net_test_support.h"
#include "platform/faults.h"
#include "platform/thread.h"
#include "support/crash_harness.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"

namespace vantor::game::download {
namespace {

namespace fs = std::filesystem;
using testing::client_for;
using testing::RecordedWaits;

TEST(DownloadPool, SizeIsTheConcurrencyWithinItsBoundsAndTheItemCount) {
  // A concurrency of 0 is raised to 1 and 40 is cut to 16. Six places for three items give three
  // threads, and an empty list gives none, so the item count wins over the lower bound.
  EXPECT_EQ(download_pool_size(0, 10), 1u);
  EXPECT_EQ(download_pool_size(40, 100), 16u);
  EXPECT_EQ(download_pool_size(6, 3), 3u);
  EXPECT_EQ(download_pool_size(6, 0), 0u);
}

// Each item keeps its thread while it waits for its successor, so all four must be running at
// once. With fewer threads the items claimed first would wait for one that nobody can start, and
// the test would hang.
TEST(DownloadPool, ReturnsOutcomesInListOrderFromNamedThreads) {
  // Item i may only finish after item i + 1, so the threads finish in reverse order.
  constexpr size_t kItems = 4;
  std::vector<int> items{10, 11, 12, 13};
  std::mutex mutex;
  std::condition_variable cv;
  // Read and written only under the mutex. A vector of bool packs its elements into shared words,
  // so even writes to different indexes would race without it.
  std::vector<bool> finished(kItems, false);
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  auto result = run_download_pool(
      std::span<const int>(items), kItems, make_cancel_flag(),
      [&](size_t index, const int& item, const CancelFlag&) -> Result<std::string> {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        names.insert(platform::current_thread_name());
        // The first half of the condition lets item 3 through at once and also keeps finished[4],
        // which does not exist, from being read. Item 3 then frees 2, which frees 1, which frees
        // 0.
        cv.wait(lock, [&] { return index + 1 == kItems || finished[index + 1]; });
        finished[index] = true;
        // The sleeping threads wait for different elements under one condition variable, so waking
        // a single one could pick a thread that still cannot go on.
        cv.notify_all();
        return std::to_string(item);
      });
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(*result, (std::vector<std::string>{"10", "11", "12", "13"}));
  EXPECT_EQ(threads.size(), kItems);
  EXPECT_EQ(names, (std::set<std::string>{"vantor-download"}));
}

// An empty list succeeds with an empty result. The work would return 1, so a call to it would show
// up as an element.
TEST(DownloadPool, AnEmptyListStartsNothing) {
  std::vector<int> none;
  auto work = [](size_t, const int&, const CancelFlag&) -> Result<int> { return 1; };
  auto result = run_download_pool(std::span<const int>(none), 4, make_cancel_flag(), work);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  auto cancel = make_cancel_flag();
  // The flag counts even when there is nothing to do: the same empty list now gives the
  // cancellation error instead of an empty success.
  cancel->cancel();
  auto cancelled = run_download_pool(std::span<const int>(none), 4, cancel, work);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().full_text(), "Operation cancelled");
}

TEST(DownloadPool, AFlagSetAfterTheLastItemStillCancelsTheRun) {
  std::vector<int> items{1, 2, 3};
  auto cancel = make_cancel_flag();
  std::atomic<int> done{0};
  auto result = run_download_pool(std::span<const int>(items), 2, cancel,
                                  [&](size_t, const int& item, const CancelFlag&) -> Result<int> {
                                    // The atomic increment gives each call its own number, so
                                    // exactly one call sees 3 and sets the flag. By then no item
                                    // is left to claim and each item returns success, yet the run
                                    // as a whole must report the cancellation.
                                    if (++done == 3) cancel->cancel();
                                    return item;
                                  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  EXPECT_EQ(done, 3);
}

TEST(DownloadPool, AFailureStopsNewClaimsAndIsTheResult) {
  std::vector<int> items(20);
  std::atomic<int> claimed{0};
  // With one thread the items are claimed strictly in list order, which makes the count exact:
  // indexes 0, 1 and 2 are claimed, the last one fails, and the other 17 are not started.
  auto result = run_download_pool(std::span<const int>(items), 1, make_cancel_flag(),
                                  [&](size_t index, const int&, const CancelFlag&) -> Status {
                                    ++claimed;
                                    if (index == 2) return fail("broken item");
                                    return {};
                                  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "broken item");
  EXPECT_EQ(claimed, 3);
}

TEST(DownloadPool, AThrowingItemIsAStoppedWorker) {
  std::vector<int> items(3);
  auto result = run_download_pool(std::span<const int>(items), 3, make_cancel_flag(),
                                  [](size_t index, const int&, const CancelFlag&) -> Result<int> {
                                    // An exception that left a thread function would end the
                                    // process. The pool turns it into an ordinary error with a
                                    // fixed text, in which the "boom" of the exception does not
                                    // appear.
                                    if (index == 1) throw std::runtime_error("boom");
                                    return 0;
                                  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Download worker stopped unexpectedly");
}

TEST(DownloadPool, AThreadThatCannotStartFailsTheRunWithTheSystemsError) {
  // The injected error makes starting a thread fail, and the run reports exactly that system
  // error. The counter stays at 0, so no item was run, neither by a thread that did start nor by
  // the caller.
  platform::faults::Scope faults;
  platform::faults::inject(platform::FaultPoint::ThreadStart, EAGAIN);
  std::vector<int> items(3);
  std::atomic<int> ran{0};
  auto result = run_download_pool(std::span<const int>(items), 3, make_cancel_flag(),
                                  [&](size_t, const int&, const CancelFlag&) -> Status {
                                    ++ran;
                                    return fail("never reported");
                                  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), ErrorChain::os(EAGAIN).full_text());
  EXPECT_EQ(ran, 0);
}

// Serves /f/<name> with the body "content of <name>" (and "wrong" for /f/bad), unless the
// test's hook answers first.
class RuntimeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get(R"(/f/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.matches[1];
      // A hook that returns true has filled in the response itself. With no hook, or one that
      // returns false, the default body below is sent, so a hook can count requests without
      // changing the answers.
      if (hook_ && hook_(name, res)) return;
      // The expected body for "bad" would be "content of bad", 14 bytes, while "wrong" has 5, so
      // the size alone already gives the file away.
      res.set_content(name == "bad" ? std::string("wrong") : "content of " + name,
                      "application/octet-stream");
    });
    // The route has to be registered before the server starts. The hook is looked up for each
    // request, so a test may still set it after SetUp.
    fake_.start();
  }
  // Describes the file a test expects: its digest and size come from the default body, whatever a
  // hook may send instead. For "f0" that body is "content of f0", 13 bytes. The URL names the real
  // host, though the requests are answered by the fake server.
  RuntimeFile file(const std::string& name) {
    std::string body = "content of " + name;
    RunningDigest digest = RunningDigest::start(DigestKind::Sha1);
    update_digest(digest, std::span<const char>(body.data(), body.size()));
    return RuntimeFile{"bin/" + name, dir_ / "bin" / name,
                       "https://piston-data.mojang.com/f/" + name, finish_digest_hex(digest),
                       body.size()};
  }
  // f0, f1, … f<count - 1>.
  std::vector<RuntimeFile> numbered_files(int count) {
    std::vector<RuntimeFile> out;
    for (int i = 0; i < count; ++i) out.push_back(file("f" + std::to_string(i)));
    return out;
  }
  // The rows as they are now: a row that became Complete is not always announced at once.
  std::vector<TransferState> current_states(const TransferGroup& group) {
    transfer_group_snapshot(group)(progress_stage_event("Java runtime", 0, 0));
    return states();
  }
  // Reads the last announced snapshot without asking for a new one. At least one event with items
  // must have arrived before, as latest_ is null until then.
  std::vector<TransferState> states() const {
    std::vector<TransferState> out;
    for (const auto& item : latest_->items) out.push_back(item.state);
    return out;
  }

  // Set before the run starts; called on the server's threads.
  std::function<bool(const std::string& name, httplib::Response& res)> hook_;
  // Members are destroyed in reverse order, so the hook declared above outlives the server whose
  // threads call it.
  test::FakeHttpsServer fake_;
  test::TempDir dir_;
  // Holds the delays asked for before retries, in seconds and in order. An empty list shows that
  // nothing was retried.
  RecordedWaits waits_;
  // Shared ownership keeps the last snapshot readable after the run and its group are done.
  std::shared_ptr<const TransferSnapshot> latest_;
  ProgressSink sink_ = [this](ProgressEvent e) { latest_ = e.items; };
};

TEST_F(RuntimeFiles, AreDownloadedVerifiedAndCompleted) {
  std::vector<RuntimeFile> files{file("java"), file("lib"), file("conf")};
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  ASSERT_TRUE(download_runtime_files(files, 6, group, client));
  for (const auto& f : files)
    EXPECT_EQ(test::read_file(f.destination), "content of " + f.destination.filename().string());
  EXPECT_EQ(states(), std::vector<TransferState>(3, TransferState::Complete));
  // The byte counters must meet as well: a row could be Complete while the group's sum still
  // lagged behind.
  EXPECT_EQ(latest_->done, latest_->total);
  EXPECT_EQ(latest_->completed, 3u);
}

// One place means strict list order: "a" completes, "bad" fails, and "c" is never claimed, so its
// row stays Queued and does not turn Failed or Cancelled.
TEST_F(RuntimeFiles, AFailedFileEndsItsRowFailedAndLeavesUnclaimedRowsQueued) {
  RuntimeFile bad = file("bad");
  std::vector<RuntimeFile> files{file("a"), bad, file("c")};
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  auto result = download_runtime_files(files, 1, group, client);
  ASSERT_FALSE(result);
  // The size error is found from the length the server declares, 5 against the expected 14, and is
  // prefixed with the destination of the file it belongs to.
  EXPECT_EQ(result.error().full_text(), "Download " + bad.destination.string() +
                                            ": Size mismatch: expected 14, the server declares 5");
  EXPECT_EQ(states(), (std::vector<TransferState>{TransferState::Complete, TransferState::Failed,
                                                  TransferState::Queued}));
  EXPECT_FALSE(fs::exists(bad.destination));
}

TEST_F(RuntimeFiles, ManyAtOnceAllLandVerifiedWithNothingElseLeft) {
  std::vector<RuntimeFile> files;
  for (int i = 0; i < 48; ++i) files.push_back(file("f" + std::to_string(i)));
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  ASSERT_TRUE(download_runtime_files(files, 6, group, client));
  for (const auto& f : files)
    EXPECT_EQ(test::read_file(f.destination), "content of " + f.destination.filename().string());
  EXPECT_EQ(states(), std::vector<TransferState>(files.size(), TransferState::Complete));
  // A default-constructed directory iterator is the end, so the distance is the number of entries.
  // A single leftover temporary would make it 49 instead of 48.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(files.size()));
}

TEST_F(RuntimeFiles, ThousandsOfSmallFilesAllLandCorrect) {
  std::vector<RuntimeFile> files;
  for (int i = 0; i < 2000; ++i) files.push_back(file("n" + std::to_string(i)));
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  ASSERT_TRUE(download_runtime_files(files, 6, group, client));
  // Counting the mismatches gives one message for the whole run, where a check inside the loop
  // could print up to 2000.
  size_t wrong = 0;
  for (const auto& f : files)
    if (test::read_file(f.destination) != "content of " + f.destination.filename().string())
      ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(files.size()));
}

TEST_F(RuntimeFiles, ARetriedFileLandsWhileTheOthersRun) {
  // "busy" answers 503 once (the request is asked again); "torn" sends a wrong body once (the
  // file is fetched again).
  std::mutex mutex;
  std::map<std::string, int> asked;
  hook_ = [&](const std::string& name, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // The first lookup inserts a zero, so the first request for a name gets n == 1. The lock is
    // needed because requests for several files arrive on different server threads.
    const int n = ++asked[name];
    if (name == "busy" && n == 1) {
      res.status = 503;
      return true;
    }
    if (name == "torn" && n == 1) {
      // "content of tore" has the same 15 bytes as the expected "content of torn", so the size
      // check passes and only the digest can reject it.
      res.set_content("content of tore", "application/octet-stream");
      return true;
    }
    return false;
  };
  std::vector<RuntimeFile> files{file("busy"), file("torn")};
  for (int i = 0; i < 30; ++i) files.push_back(file("f" + std::to_string(i)));
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_, 2);
  ASSERT_TRUE(download_runtime_files(files, 4, group, client));
  for (const auto& f : files)
    EXPECT_EQ(test::read_file(f.destination), "content of " + f.destination.filename().string());
  EXPECT_EQ(states(), std::vector<TransferState>(files.size(), TransferState::Complete));
  // One wait of one second for each of the two files. Each counts its own attempts: with a shared
  // count the second retry would have had a longer wait.
  EXPECT_EQ(waits_.seconds(), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(asked["busy"], 2);
  EXPECT_EQ(asked["torn"], 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(files.size()));
}

TEST_F(RuntimeFiles, ARowWaitingToRetryHoldsNoBytes) {
  // "torn" sends the wrong bytes once, slowly enough for its row to show some. One file goes
  // through the pool, two through the request loop.
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "pool" : "request loop");
    // A correct file already in place is not fetched, so the result of the first pass has to go or
    // the second pass would never send the torn body.
    fs::remove_all(dir_ / "bin");
    std::mutex mutex;
    std::map<std::string, int> asked;
    hook_ = [&](const std::string& name, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The order of the two conditions matters: only requests for "torn" are counted, the first
      // gets the wrong body, and later ones fall through to the right one.
      if (name != "torn" || ++asked[name] > 1) return false;
      // In three pieces, the second well after the first: the row counts bytes at most every
      // 100 ms and not at the last one, so it shows the first two.
      res.set_content_provider(15, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& out) {
                                 static constexpr std::string_view kWrong = "content of tore";
                                 // The provider is called again with the offset reached so far: 0
                                 // sends bytes 0 to 3, 4 sends 4 to 9, and 10 sends the last five.
                                 // The pause before the second piece lets the reporting interval
                                 // pass.
                                 const size_t end = offset == 0 ? 4 : offset == 4 ? 10 : 15;
                                 if (offset == 4)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                 return out.write(kWrong.data() + offset, end - offset);
                               });
      return true;
    };
    std::vector<RuntimeFile> files{file("torn")};
    if (!alone) files.push_back(file("other"));
    // Guards the snapshot and the highest count, since the sink and the retry wait below may run
    // on different threads.
    std::mutex rows;
    std::shared_ptr<const TransferSnapshot> seen;
    uint64_t seen_bytes = 0;
    auto group =
        begin_transfer_group("Java runtime", runtime_file_entries(files), [&](ProgressEvent e) {
          std::lock_guard lock(rows);
          seen = e.items;
          // Keeps the highest count seen. The row falls back to 0 before the retry, so its latest
          // value could not show that the failed attempt ever had bytes.
          seen_bytes = std::max(seen_bytes, seen->items[0].done);
        });
    std::vector<uint64_t> held;
    detail::ScopedRetryWait wait([&](const DownloadClient&, uint64_t) -> Status {
      // Has to come before the lock: the snapshot calls the sink above, which takes the same
      // non-recursive mutex, and holding it here would block this thread on itself.
      transfer_group_snapshot(group)(progress_stage_event("Java runtime", 0, 0));
      std::lock_guard lock(rows);
      held.push_back(seen->items[0].done);
      return {};
    });
    ASSERT_TRUE(download_runtime_files(files, 2, group, client_for(fake_)));
    // Exactly one entry means exactly one retry, and its value of 0 means the bytes of the
    // rejected attempt were taken back before the wait began, not when the new attempt started.
    EXPECT_EQ(held, std::vector<uint64_t>{0});
    EXPECT_GT(seen_bytes, 0u) << "the failed attempt had bytes to show";
    EXPECT_EQ(test::read_file(files[0].destination), "content of torn");
  }
}

TEST_F(RuntimeFiles, ACancelMidRunNamesOnlyWholeFilesAndLeavesNoTemporary) {
  auto client = client_for(fake_);
  std::atomic<int> served{0};
  hook_ = [&](const std::string&, httplib::Response&) {
    // Comparing with == sets the flag once, on the tenth request. That request still gets its
    // normal body, so the cancellation meets files in different stages: named, in flight and not
    // yet claimed.
    if (++served == 10) client.cancel->cancel();
    return false;
  };
  std::vector<RuntimeFile> files;
  for (int i = 0; i < 40; ++i) files.push_back(file("f" + std::to_string(i)));
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto result = download_runtime_files(files, 6, group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  // Whatever has its name is whole, and its row says so; nothing else is left behind.
  const std::vector<TransferState> rows = current_states(group);
  size_t named = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // The check goes both ways: a file without its name must not be Complete, and one with its
    // name must be Complete and hold the whole body. How many fall on each side depends on timing.
    if (!fs::exists(files[i].destination)) {
      EXPECT_NE(rows[i], TransferState::Complete) << i;
      continue;
    }
    ++named;
    EXPECT_EQ(test::read_file(files[i].destination), "content of f" + std::to_string(i));
    EXPECT_EQ(rows[i], TransferState::Complete) << i;
  }
  EXPECT_LT(named, files.size());
  // The folder holds as many entries as there are named files, so no temporary is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(named));
  // No row may stay in a running state once the run has returned, and at least one transfer must
  // have been caught by the cancellation.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), TransferState::Downloading), 0);
  EXPECT_GE(std::count(rows.begin(), rows.end(), TransferState::Cancelled), 1);
}

TEST_F(RuntimeFiles, AFailedFileLetsTheRunningOnesFinishAndStartsNoMore) {
  // "slow" is held back until "bad" has failed for good, so it is under way at that moment.
  testing::Gate bad_failed;
  // The server thread for "slow" blocks here until the gate opens. The hook holds only the waiter,
  // not the gate itself.
  hook_ = [wait = bad_failed.waiter()](const std::string& name, httplib::Response&) {
    if (name == "slow") wait();
    return false;
  };
  std::vector<RuntimeFile> files{file("bad"), file("slow")};
  for (int i = 0; i < 20; ++i) files.push_back(file("f" + std::to_string(i)));
  ProgressSink sink = [&](ProgressEvent e) {
    // Row 0 is "bad". Its change to Failed is what releases "slow", so a failure that was not
    // announced until the run ended would leave both sides waiting for each other.
    if (e.items->items[0].state == TransferState::Failed) bad_failed.open();
    latest_ = e.items;
  };
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink);
  auto client = client_for(fake_);
  auto result = download_runtime_files(files, 2, group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Download " + files[0].destination.string() +
                                            ": Size mismatch: expected 14, the server declares 5");
  const std::vector<TransferState> rows = current_states(group);
  EXPECT_EQ(rows[0], TransferState::Failed);
  EXPECT_EQ(rows[1], TransferState::Complete);
  EXPECT_EQ(test::read_file(files[1].destination), "content of slow");
  // The two held the only places: nothing after them started.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), TransferState::Queued),
            static_cast<std::ptrdiff_t>(files.size() - 2));
}

TEST_F(RuntimeFiles, AFailedFlushFailsItsWholeBatchAndNamesNoFile) {
  platform::faults::Scope faults;
  // The first round: nothing it held, nor anything handed over after it, gets its name.
  platform::faults::inject(platform::FaultPoint::FsyncFile, EIO, 1);
  const std::vector<RuntimeFile> files = numbered_files(12);
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  auto failed = download_runtime_files(files, 4, group, client);
  ASSERT_FALSE(failed);
  // A failed round belongs to many files, so its error names none of them. The lone file further
  // down gets the error with its own destination in front.
  EXPECT_EQ(failed.error().full_text(),
            "Flush downloaded files: " + ErrorChain::os(EIO).full_text());
  EXPECT_TRUE(waits_.seconds().empty());  // a failed round is not fetched again
  EXPECT_TRUE(fs::is_empty(dir_ / "bin"));
  // No row says Complete for a file that never got its name; the rows the round held fail.
  const std::vector<TransferState> rows = states();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), TransferState::Complete), 0);
  // Only a lower bound, because the number of files the first round had gathered depends on
  // timing.
  EXPECT_GE(std::count(rows.begin(), rows.end(), TransferState::Failed), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), TransferState::Downloading), 0);

  // Every time, for a lone file (flushed on its own): each attempt fails with the system's
  // error.
  platform::faults::inject(platform::FaultPoint::FsyncFile, EIO, kDownloadAttempts);
  RuntimeFile lone = file("lone");
  std::vector<RuntimeFile> one{lone};
  // The new group reports through the same sink, so latest_ now holds a single row and states() no
  // longer shows the twelve from before.
  auto lone_group = begin_transfer_group("Java runtime", runtime_file_entries(one), sink_);
  auto result = download_runtime_files(one, 4, lone_group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Download " + lone.destination.string() + ": " + ErrorChain::os(EIO).full_text());
  EXPECT_EQ(states(), std::vector<TransferState>{TransferState::Failed});
  EXPECT_FALSE(fs::exists(lone.destination));
}

TEST_F(RuntimeFiles, ARenameFailingMidRunLeavesCompleteExactlyTheRowsWhoseFilesHaveTheirNames) {
  platform::faults::Scope faults;
  // The fourth rename fails: three files have their names, and no other. (Three transfers
  // are one loop, whose thread names its files one after the other.)
  platform::faults::inject(platform::FaultPoint::Rename, EIO, 1, 3);
  const std::vector<RuntimeFile> files = numbered_files(24);
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  auto failed = download_runtime_files(files, 3, group, client);
  ASSERT_FALSE(failed);
  const std::string text = failed.error().full_text();
  // Which file is fourth depends on the order in which transfers finish, so only the start and the
  // end of the text are compared, not the destination between them.
  EXPECT_EQ(text.rfind("Store ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(": " + ErrorChain::os(EIO).full_text())) << text;
  const std::vector<TransferState> rows = current_states(group);
  size_t named = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool has_name = fs::exists(files[i].destination);
    if (has_name) ++named;
    // An equality, so it catches both mistakes: a row that says Complete without a file, and a
    // file whose row says something else.
    EXPECT_EQ(rows[i] == TransferState::Complete, has_name) << i;
    EXPECT_NE(rows[i], TransferState::Downloading) << i;
  }
  EXPECT_EQ(named, 3u);
  EXPECT_GE(std::count(rows.begin(), rows.end(), TransferState::Failed), 1);
  EXPECT_EQ(latest_->completed, 3u);
  // The rest of the failed round and everything handed over after it left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()), 3);
}

// When the server of the test process is quiet: no connection being served and none waiting to
// be accepted. A crash test forks the test process, and a child forked while a server thread is
// inside the allocator or OpenSSL inherits that lock held and waits on it for ever.
class ServerQuiet {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    // Nobody is woken here, since a higher count can only make the condition in wait() false.
    ++running_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }
  // The accepting thread found nothing to accept for a whole interval.
  void idle() {
    std::lock_guard lock(mutex_);
    ++idle_ticks_;
    changed_.notify_all();
  }
  // Two idle ticks after the call began: the second one's wait started after the call, so
  // everything a dead client left had been accepted by then, and no connection runs.
  void wait() {
    std::unique_lock lock(mutex_);
    const uint64_t from = idle_ticks_;
    // Both conditions are tested under one lock, so they hold at the same moment. If the count was
    // 7 at the call, tick 8 may belong to an interval that had already begun, and only tick 9 is
    // known to cover a full interval after it.
    changed_.wait(lock, [&] { return running_ == 0 && idle_ticks_ >= from + 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Workers still being set up plus connections queued or being served. Each started() needs
  // exactly one ended(): one too few and wait() never returns, one too many and it can return
  // while a connection runs.
  int running_ = 0;
  uint64_t idle_ticks_ = 0;
};

// httplib's pool of workers, except that a worker counts as running until it is set up (a
// starting thread allocates), and a connection until its task has been destroyed, which frees
// what the connection held.
class QuietTasks final : public httplib::TaskQueue {
 public:
  explicit QuietTasks(std::shared_ptr<ServerQuiet> quiet) : quiet_(std::move(quiet)) {
    for (int i = 0; i < kWorkers; ++i) {
      // Counted before the thread is created and on the creating thread, so there is no moment at
      // which a starting thread exists but is not counted.
      quiet_->started();
      workers_.emplace_back([this] {
        quiet_->ended();
        work();
      });
    }
  }
  void enqueue(std::function<void()> fn) override {
    // Comes before the job is queued. The other way round, a quick worker could finish the job and
    // call ended() first, and the count would drop below its true value.
    quiet_->started();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }
  // Has to run before the object is destroyed, because destroying a thread that was not joined
  // ends the process. Jobs already queued are still carried out, since workers leave only when the
  // queue is empty.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  // httplib calls this on the accepting thread when its wait for a connection times out, which
  // happens only if an idle interval is set.
  void on_idle() override { quiet_->idle(); }

 private:
  static constexpr int kWorkers = 16;
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // The wait ends with an empty queue only when shutdown has begun, so this is the one way
        // out of the loop. The inner block also releases the lock before the job runs, so the
        // other workers can take theirs meanwhile.
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
      // Destroys the task now, not at the end of the loop body. Otherwise the connection would
      // count as ended while its memory was still being freed.
      fn = nullptr;
      quiet_->ended();
    }
  }
  std::shared_ptr<ServerQuiet> quiet_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class KilledRuntimeFiles : public RuntimeFiles {
 protected:
  void SetUp() override {
    // Both settings must be made before the base SetUp, which starts the server. httplib takes
    // ownership of the returned queue and deletes it, hence the plain new.
    fake_.server().new_task_queue = [quiet = quiet_] { return new QuietTasks(quiet); };
    fake_.server().set_idle_interval(0, kIdleMicroseconds);
    RuntimeFiles::SetUp();
  }
  // Runs op in a child killed at the (skip + 1)-th call at point, once the server is quiet.
  test::CrashOutcome run_killed_at(platform::FaultPoint point, int skip,
                                   const std::function<bool()>& op) {
    // The wait comes directly before the fork inside run_killed_at. It relies on the idle interval
    // set above: without ticks it would never return.
    quiet_->wait();
    return test::run_killed_at(point, skip, op);
  }
  // Two milliseconds, so the two ticks that wait() needs add only a few milliseconds to each crash
  // case.
  static constexpr time_t kIdleMicroseconds = 2000;
  // Shared with the task queue, because this member is destroyed before the base class and its
  // server. The queue still reports to it while the server shuts down.
  std::shared_ptr<ServerQuiet> quiet_ = std::make_shared<ServerQuiet>();
};

// A run killed while it writes its bodies or while it names its files: every name it left
// holds the whole verified file, and nothing else is left in the folder the run made (a
// temporary without a name goes with the process). The next run completes the rest.
TEST_F(KilledRuntimeFiles, ARunKilledMidDownloadLeavesOnlyWholeFilesUnderTheirNames) {
  const std::vector<RuntimeFile> files = numbered_files(12);
  // Makes its own group and client on each call, as it runs once in the child that gets killed and
  // again in this process to finish the work.
  const auto download = [&] {
    auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
    return download_runtime_files(files, 3, group, client_for(fake_)).has_value();
  };
  const auto entries = [&] {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()));
  };
  // Four cases: killed at the first and at the sixth write, and at the first and at the sixth
  // rename.
  for (platform::FaultPoint point : {platform::FaultPoint::Write, platform::FaultPoint::Rename})
    for (int skip : {0, 5}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(point) << " " << skip);
      fs::remove_all(dir_ / "bin");
      const test::CrashOutcome outcome = run_killed_at(point, skip, download);
      // If the point was never reached the child would simply finish, and the checks below would
      // say nothing about a kill.
      ASSERT_TRUE(outcome.killed) << outcome.exit_code;
      size_t named = 0;
      for (const RuntimeFile& f : files) {
        if (!fs::exists(f.destination)) continue;
        ++named;
        EXPECT_EQ(test::read_file(f.destination),
                  "content of " + f.destination.filename().string());
      }
      // Each naming is one step: a kill at the next one leaves exactly those before it.
      if (point == platform::FaultPoint::Rename) {
        EXPECT_EQ(named, static_cast<size_t>(skip));
      }
      // Entries and named files must agree, so nothing without a final name is in the folder. The
      // next run then starts from exactly these leftovers.
      EXPECT_EQ(entries(), named);
      ASSERT_TRUE(download());
      EXPECT_EQ(entries(), files.size());
    }
}

TEST_F(RuntimeFiles, ACancelledTransferEndsItsRowCancelled) {
  // The default server would answer at once, so it is replaced by one whose only route holds the
  // request.
  fake_.stop();
  test::FakeHttpsServer slow;
  // After the server, so they open (and free its handler) before it stops.
  testing::Gate entered, release;
  slow.server().Get("/f/slow",
                    [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
                      // Signals that the request has arrived, so the cancellation meets a transfer
                      // under way and not one still waiting to be claimed.
                      entered.open();
                      wait();
                      res.set_content("late", "application/octet-stream");
                    });
  slow.start();
  RuntimeFile f = file("slow");
  std::vector<RuntimeFile> files{f};
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(slow);
  std::jthread canceller([&](std::stop_token stop) {
    // If the run ends before the request arrives, the destructor of the jthread requests a stop,
    // the wait returns false and nothing is cancelled. A plain wait would leave the join hanging.
    if (entered.wait(stop)) client.cancel->cancel();
  });
  auto result = download_runtime_files(files, 1, group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  // A transfer stopped by the flag ends as Cancelled, not Failed, although the download itself
  // returned an error.
  EXPECT_EQ(states(), std::vector<TransferState>{TransferState::Cancelled});
}

TEST_F(RuntimeFiles, ACancelAfterVerificationNamesNoFileAndLeavesNoTemporary) {
  std::vector<RuntimeFile> files;
  for (int i = 0; i < 24; ++i) files.push_back(file("f" + std::to_string(i)));
  auto client = client_for(fake_);
  // Set before the first verified file is handed over, so every one of them meets it.
  ProgressSink sink = [&](ProgressEvent e) {
    // The label marks the moment between verification and naming. The flag is the one also passed
    // to the pool below, so the claiming of items and the commit both see it.
    if (e.label == "Saving verified file…") client.cancel->cancel();
  };
  auto result = run_download_pool(
      std::span<const RuntimeFile>(files), 6, client.cancel,
      [&](size_t, const RuntimeFile& f, const CancelFlag&) -> Status {
        return download_verified_file(client, f.url, f.destination,
                                      ExpectedChecksum{DigestKind::Sha1, f.sha1}, f.size, sink);
      },
      PoolCommit::Batched);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  // Removes entries that carry the temporary prefix. A file that had been given its name does not
  // carry it, so it would stay and fail the next check.
  platform::remove_stale_temporaries(dir_ / "bin", kDownloadTempPrefix, platform::TempKind::File);
  EXPECT_TRUE(fs::is_empty(dir_ / "bin"));
}

// The names in `dir` that are temporaries of a download.
size_t temporaries_in(const fs::path& dir) {
  size_t count = 0;
  // Throws if the folder does not exist, so it is called only after a run that has created it.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(kDownloadTempPrefix)) ++count;
  return count;
}

TEST_F(RuntimeFiles, AFileFailingWhileOthersAreInFlightEndsTheRunWithItsErrorAndStartsNoMore) {
  // Four places: "bad" answers 404 on every attempt while the three others are held until it
  // has failed for good; nothing after the four starts.
  testing::Gate bad_failed;
  std::mutex mutex;
  std::map<std::string, int> asked;
  hook_ = [&, wait = bad_failed.waiter()](const std::string& name, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      ++asked[name];
    }
    if (name == "bad") {
      res.status = 404;
      return true;
    }
    wait();
    return false;
  };
  std::vector<RuntimeFile> files{file("h0"), file("bad"), file("h1"), file("h2")};
  for (int i = 0; i < 12; ++i) files.push_back(file("f" + std::to_string(i)));
  ProgressSink sink = [&](ProgressEvent e) {
    // Row 1 is "bad". An event in which it is merely waiting for a retry does not open the gate,
    // so the held files stay in flight through all of its attempts.
    if (e.items->items[1].state == TransferState::Failed) bad_failed.open();
    latest_ = e.items;
  };
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink);
  auto client = client_for(fake_);
  auto result = download_runtime_files(files, 4, group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Download " + files[1].destination.string() +
                ": HTTP 404 Not Found: https://piston-data.mojang.com/f/bad");
  // A 404 is asked again as a file, with the file's waits; the held files then land.
  EXPECT_EQ(waits_.seconds(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(asked["bad"], kDownloadAttempts);
  // The whole row list is fixed here, because the gate removes the timing: three held files
  // complete, one failed, and the twelve behind them never left the queue.
  std::vector<TransferState> expected(files.size(), TransferState::Queued);
  expected[0] = expected[2] = expected[3] = TransferState::Complete;
  expected[1] = TransferState::Failed;
  EXPECT_EQ(current_states(group), expected);
  for (size_t i : {0u, 2u, 3u})
    EXPECT_EQ(test::read_file(files[i].destination),
              "content of " + files[i].destination.filename().string());
  // Uses count() because the index operator would insert the name. This looks from the server's
  // side: not even a request was sent for a queued file.
  EXPECT_EQ(asked.count("f0"), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()), 3);
}

TEST_F(RuntimeFiles, AConnectionDroppedMidBodyIsFetchedAgainAndLeavesNoTemporary) {
  std::mutex mutex;
  std::map<std::string, int> asked;
  hook_ = [&](const std::string& name, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Other names leave before the counter is touched, and the second request for "drop" gets the
    // default body.
    if (name != "drop" || ++asked[name] > 1) return false;
    // Half the body, then the connection goes.
    res.set_content_provider(14, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& out) {
                               if (offset == 0) out.write("content", 7);
                               return offset == 0;
                             });
    return true;
  };
  std::vector<RuntimeFile> files{file("a"), file("drop"), file("b"), file("c")};
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  ASSERT_TRUE(download_runtime_files(files, 3, group, client));
  // A single one-second wait together with two requests shows that one retry was enough and that
  // the three other files needed none.
  EXPECT_EQ(waits_.seconds(), std::vector<uint64_t>{1});
  EXPECT_EQ(asked["drop"], 2);
  for (const auto& f : files)
    EXPECT_EQ(test::read_file(f.destination), "content of " + f.destination.filename().string());
  EXPECT_EQ(states(), std::vector<TransferState>(files.size(), TransferState::Complete));
  EXPECT_EQ(temporaries_in(dir_ / "bin"), 0u);
}

TEST_F(RuntimeFiles, RedirectsAreFollowedHopByHopAndARefusedHopIsNotAskedAgain) {
  std::mutex mutex;
  std::map<std::string, int> asked;
  hook_ = [&](const std::string& name, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++asked[name];
    if (name == "hop") {
      // An absolute address on another host, followed by a relative one with status 307, which has
      // to be resolved against the host of the hop before it. The last hop sends the body that the
      // entry for "hop" expects.
      res.set_redirect("https://libraries.minecraft.net/f/hop2");
      return true;
    }
    if (name == "hop2") {
      res.set_redirect("/f/hop3", 307);
      return true;
    }
    if (name == "hop3") {
      res.set_content("content of hop", "application/octet-stream");
      return true;
    }
    if (name == "plain") {
      // The target exists on the server as /f/a, so a client that followed the plain HTTP address
      // would show up in the count for "a".
      res.set_redirect("http://piston-data.mojang.com/f/a");
      return true;
    }
    return false;
  };
  std::vector<RuntimeFile> files{file("hop"), file("plain")};
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_, 3);
  auto result = download_runtime_files(files, 2, group, client);
  ASSERT_FALSE(result);
  // Two prefixes: the outer one names the destination of the file, the inner one the address whose
  // answer was refused.
  EXPECT_EQ(result.error().full_text(),
            "Download " + files[1].destination.string() +
                ": Download https://piston-data.mojang.com/f/plain: Refusing a non-HTTPS redirect");
  // Asking again would give the same redirect, so the refusal is final: no wait is recorded and
  // "plain" is requested once.
  EXPECT_TRUE(waits_.seconds().empty());
  EXPECT_EQ(asked["plain"], 1);
  EXPECT_EQ(asked.count("a"), 0u);
  EXPECT_EQ(test::read_file(files[0].destination), "content of hop");
  EXPECT_EQ(current_states(group),
            (std::vector<TransferState>{TransferState::Complete, TransferState::Failed}));
  EXPECT_FALSE(fs::exists(files[1].destination));
}

TEST_F(RuntimeFiles, ACancelMidBodyEndsTheRunWhileTheServerStillHoldsTheTransfer) {
  auto client = client_for(fake_);
  // After the client, so it opens (and frees the held handler) before the server stops.
  testing::Gate half_sent, release;
  hook_ = [&, wait = release.waiter()](const std::string& name, httplib::Response& res) {
    if (name != "slow") return false;
    res.set_content_provider(14, "application/octet-stream",
                             [&half_sent, wait](size_t offset, size_t, httplib::DataSink& out) {
                               if (offset > 0) return false;
                               out.write("content", 7);
                               half_sent.open();
                               // Keeps the server's side of the transfer open. The first seven
                               // bytes are out, the gate has told the canceller, and nothing more
                               // arrives until release opens.
                               wait();
                               return false;
                             });
    return true;
  };
  std::vector<RuntimeFile> files{file("f0"), file("slow"), file("f1")};
  for (int i = 2; i < 10; ++i) files.push_back(file("f" + std::to_string(i)));
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  std::jthread canceller([&](std::stop_token stop) {
    if (half_sent.wait(stop)) client.cancel->cancel();
  });
  // Has to return while the handler is still held, since release is opened only at the end of the
  // test. A client that waited for the server to close would hang here.
  auto result = download_runtime_files(files, 3, group, client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  const std::vector<TransferState> rows = current_states(group);
  EXPECT_EQ(rows[1], TransferState::Cancelled);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), TransferState::Downloading), 0);
  EXPECT_FALSE(fs::exists(files[1].destination));
  EXPECT_EQ(temporaries_in(dir_ / "bin"), 0u);
  // Other files may or may not have finished before the cancellation, so the test asks only that
  // row and folder agree for each of them.
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(rows[i] == TransferState::Complete, fs::exists(files[i].destination)) << i;
  release.open();
}

TEST_F(RuntimeFiles, FilesAlreadyInPlaceAndCorrectAreNotFetched) {
  std::mutex mutex;
  std::map<std::string, int> asked;
  hook_ = [&](const std::string& name, httplib::Response&) {
    std::lock_guard lock(mutex);
    ++asked[name];
    return false;
  };
  const std::vector<RuntimeFile> files = numbered_files(6);
  // Right, right, same size but wrong bytes, and too short.
  dir_.write("bin/f0", "content of f0");
  dir_.write("bin/f3", "content of f3");
  // Has the 13 bytes of "content of f4" but not its digest, so a check of the size alone would
  // keep it.
  dir_.write("bin/f4", "content of fX");
  dir_.write("bin/f5", "content");
  auto group = begin_transfer_group("Java runtime", runtime_file_entries(files), sink_);
  auto client = client_for(fake_);
  ASSERT_TRUE(download_runtime_files(files, 4, group, client));
  // Comparing the whole map also covers the absent names: f0 and f3 were not requested at all, and
  // the other four exactly once each.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"f1", 1}, {"f2", 1}, {"f4", 1}, {"f5", 1}}));
  for (const auto& f : files)
    EXPECT_EQ(test::read_file(f.destination), "content of " + f.destination.filename().string());
  EXPECT_EQ(states(), std::vector<TransferState>(files.size(), TransferState::Complete));
  // Files that were kept count with their full size, otherwise the sum would stop short of the
  // total.
  EXPECT_EQ(latest_->done, latest_->total);
}

// A committer whose rounds hold until released, for what happens while one runs.
class HeldCommit : public ::testing::Test {
 protected:
  // Stands in for the flush of a round: it reports that the round has begun, then blocks until
  // release(). The flag stays set, so later rounds pass straight through. It captures the fixture,
  // which must outlive the batch that uses it.
  platform::GroupFlush::SyncFn sync() {
    return [this](int) -> Status {
      std::unique_lock lock(mutex_);
      ++began_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      return {};
    };
  }
  void wait_until_begun() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return began_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Three verified temporaries handed to `batch`, for dir_/a, dir_/b and dir_/c; through
  // `placer`, each settles into settled_.
  void hand_over_three(DownloadBatch& batch, DownloadBatch::Placer* placer = nullptr) {
    for (const char* name : {"a", "b", "c"}) {
      // The temporary is created in the folder that will hold the final name, so naming it is a
      // rename within one file system.
      auto temp = platform::TempFile::create(dir_.path(), kDownloadTempPrefix);
      ASSERT_TRUE(temp);
      ASSERT_TRUE(temp->write_all(std::string("body ") + name));
      // Set up before the hand-over, because the file may settle on another thread at any time
      // after it. The callback takes the lock for the same reason.
      SettledHandOver settled([this](const Status& status) {
        std::lock_guard lock(mutex_);
        settled_.push_back(
            {status ? std::string() : status.error().full_text(), std::this_thread::get_id()});
      });
      // The batch takes over the temporary. A failed ASSERT leaves only this helper, and the
      // calling test goes on.
      ASSERT_TRUE(batch.hand_over(std::move(*temp), dir_ / name, dir_.path(), placer));
    }
  }
  // Lists temporaries too, so comparing with the expected names also shows that nothing else is
  // left. Sorted because the order of directory entries is unspecified.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int began_ = 0;
  bool released_ = false;
  // Each settled file's error text (empty once named) and the thread that settled it.
  std::vector<std::pair<std::string, std::thread::id>> settled_;
};

TEST_F(HeldCommit, NoFileHasItsNameBeforeTheRoundThatCoversItEnds) {
  auto cancel = make_cancel_flag();
  DownloadBatch batch(DeferredCommit{cancel, sync()});
  hand_over_three(batch);
  wait_until_begun();
  // The files are written and handed over but their flush has not returned. A name visible at this
  // point could survive a crash that loses the contents.
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(dir_ / name));
  // Must come before finish(), which cannot complete while the round is held.
  release();
  ASSERT_TRUE(batch.finish());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(test::read_file(dir_ / "b"), "body b");
}

TEST_F(HeldCommit, ACancelDuringARoundNamesNothingAndLeavesNoTemporary) {
  auto cancel = make_cancel_flag();
  DownloadBatch batch(DeferredCommit{cancel, sync()});
  hand_over_three(batch);
  wait_until_begun();
  cancel->cancel();
  auto late = platform::TempFile::create(dir_.path(), kDownloadTempPrefix);
  ASSERT_TRUE(late);
  // Once the flag is set the batch refuses new files with the cancellation error, even while an
  // earlier round is still running.
  auto refused = batch.hand_over(std::move(*late), dir_ / "late", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Operation cancelled");
  release();
  // finish() succeeds here: a cancellation is reported through hand_over() and the settled files,
  // not as an error of the commit itself.
  EXPECT_TRUE(batch.finish());
  platform::remove_stale_temporaries(dir_.path(), kDownloadTempPrefix, platform::TempKind::File);
  EXPECT_TRUE(names().empty());
}

TEST_F(HeldCommit, APlacersFilesGetTheirNamesOnItsThreadOnlyAfterTheirRound) {
  DownloadBatch batch(DeferredCommit{make_cancel_flag(), sync()});
  {
    DownloadBatch::Placer placer(batch);
    hand_over_three(batch, &placer);
    wait_until_begun();
    // Must return without blocking, because the release comes later on this same thread.
    placer.place();  // nothing flushed yet: nothing to name
    for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(dir_ / name));
    release();
    // Unlike place(), this waits for the round to end and then names its files, so the names are
    // there as soon as it returns.
    placer.drain();
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  }
  ASSERT_TRUE(batch.finish());
  EXPECT_EQ(test::read_file(dir_ / "c"), "body c");
  ASSERT_EQ(settled_.size(), 3u);
  for (const auto& [error, thread] : settled_) {
    EXPECT_EQ(error, "");
    // The files settle on the thread that drained the placer, which is the test's own, and not on
    // the one that ran the flush.
    EXPECT_EQ(thread, std::this_thread::get_id());
  }
}

TEST_F(HeldCommit, APlacersFilesAreDroppedWhenTheirRoundFailsOrTheRunIsCancelled) {
  for (bool cancel_run : {false, true}) {
    SCOPED_TRACE(cancel_run ? "cancelled" : "failed round");
    auto cancel = make_cancel_flag();
    // Hides the fixture's sync() and does not block. One pass fails the flush; in the other the
    // flush succeeds but the flag is set before it returns.
    platform::GroupFlush::SyncFn sync = [&](int) -> Status {
      if (!cancel_run) return fail(ErrorChain::os(EIO));
      // The flag is set while the round runs: whichever side sees it first, nothing is named.
      cancel->cancel();
      return {};
    };
    DownloadBatch batch(DeferredCommit{cancel, sync});
    {
      DownloadBatch::Placer placer(batch);
      hand_over_three(batch, &placer);
      placer.drain();
    }
    const std::string expected = cancel_run
                                     ? std::string("Operation cancelled")
                                     : "Flush downloaded files: " + ErrorChain::os(EIO).full_text();
    Status finished = batch.finish();
    // A failed flush shows up both here and in each settled file. A cancellation reaches the files
    // only, and finish() reports success.
    EXPECT_EQ(finished ? std::string() : finished.error().full_text(), cancel_run ? "" : expected);
    ASSERT_EQ(settled_.size(), 3u);
    for (const auto& settled : settled_) EXPECT_EQ(settled.first, expected);
    EXPECT_TRUE(names().empty());  // no name, no temporary
    // The next pass uses the same fixture and again expects exactly three entries.
    settled_.clear();
  }
}

TEST(DeferredCommit, HandedOverFilesGetTheirNamesBeforeTheRunEnds) {
  // Fewer files than a round gathers before it begins at once, and more.
  for (size_t count : {size_t{3}, size_t{130}}) {
    test::TempDir dir;
    // Declared before the batch, and so destroyed after it, because its callbacks use them from
    // another thread.
    std::mutex mutex;
    std::condition_variable changed;
    size_t placed = 0;
    DownloadBatch batch(DeferredCommit{make_cancel_flag(), [](int) -> Status { return {}; }});
    for (size_t i = 0; i < count; ++i) {
      auto temp = platform::TempFile::create(dir.path(), kDownloadTempPrefix);
      ASSERT_TRUE(temp);
      ASSERT_TRUE(temp->write_all(std::string("body ") + std::to_string(i)));
      SettledHandOver settled([&](const Status& status) {
        EXPECT_TRUE(status);
        std::lock_guard lock(mutex);
        ++placed;
        changed.notify_all();
      });
      ASSERT_TRUE(batch.hand_over(std::move(*temp), dir / std::to_string(i), dir.path()));
    }
    {
      std::unique_lock lock(mutex);
      // Waits before finish() is called, so the batch has to name the files on its own. With 3
      // files this shows that a small round is not held back until more arrive.
      changed.wait(lock, [&] { return placed == count; });
    }
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(test::read_file(dir / std::to_string(i)), "body " + std::to_string(i)) << count;
    EXPECT_TRUE(batch.finish());
  }
}

}  // namespace
}  // namespace vantor::game::download
