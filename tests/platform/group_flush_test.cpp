/*
 * Checks how flushes from many callers are merged into rounds, a round being one call of the sync
 * function given to GroupFlush. The tests supply that function, so they can count rounds, hold one
 * open or make it fail. A caller is served by a round that began after its call, and callers
 * arriving while one runs share the next. A rename that no later round covered is made up for by
 * finish, which is called last.
 */
#include "platform/group_flush.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

using namespace std::chrono_literals;

// Files to flush, each with its own descriptor, as the writers of a batch hold them.
class Files {
 public:
  explicit Files(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto fd = open_nofollow(dir_ / ("f" + std::to_string(i)), O_RDWR | O_CREAT);
      // gtest's ASSERT macros return from the function, which a constructor does not allow, so a
      // failed open throws.
      if (!fd) throw std::runtime_error(fd.error().full_text());
      fds_.push_back(std::move(*fd));
    }
  }
  int operator[](size_t i) const { return fds_[i].get(); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  // Declared before the descriptors, so those are closed before the directory is removed.
  test::TempDir dir_;
  std::vector<UniqueFd> fds_;
};

// A round that holds until released, so tests can line callers up behind it.
class HeldRounds {
 public:
  // Round numbers from 1; `failing` fails with EIO.
  explicit HeldRounds(int held, int failing = 0) : held_(held), failing_(failing) {}
  // The returned function points back to this object, which must therefore outlive the GroupFlush
  // using it; the tests declare it first.
  GroupFlush::SyncFn sync() {
    return [this](int) -> Status {
      std::unique_lock lock(mutex_);
      const int round = ++began_;
      changed_.notify_all();
      // Waiting releases the mutex, so the other methods stay usable while the round is held.
      if (round == held_) changed_.wait(lock, [&] { return released_; });
      // Tested after the hold, so one round can be both held and failed.
      if (round == failing_) return fail_os(EIO);
      return {};
    };
  }
  void wait_until_begun(int round) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return began_ >= round; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int began() {
    std::lock_guard lock(mutex_);
    return began_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_;
  // 0 matches no round, since numbering starts at 1.
  int failing_;
  int began_ = 0;
  bool released_ = false;
};

// Tests call this before releasing a held round. A caller that had not queued yet would start a
// round of its own and upset the counts.
void wait_for_waiters(const GroupFlush& flush, size_t count) {
  while (flush.waiting() < count) std::this_thread::sleep_for(1ms);
}

TEST(GroupFlush, EveryCallerIsCoveredByARoundThatBeganAfterItCalled) {
  // One clock for the callers' calls and returns and the rounds' beginnings and ends.
  std::mutex mutex;
  // A counter instead of real time: no two events get the same value, so their order is never in
  // doubt.
  uint64_t clock = 0;
  std::vector<std::pair<uint64_t, uint64_t>> rounds;
  auto tick = [&] {
    std::lock_guard lock(mutex);
    return ++clock;
  };
  GroupFlush flush([&](int) -> Status {
    const uint64_t began = tick();
    std::this_thread::sleep_for(200us);
    const uint64_t ended = tick();
    // Locked anew, because tick takes the same mutex and holding it across that call would
    // deadlock.
    std::lock_guard lock(mutex);
    rounds.emplace_back(began, ended);
    return {};
  });
  // 8 threads with 40 calls make 320 flushes, the number the rounds must stay below.
  constexpr size_t kThreads = 8;
  constexpr int kCalls = 40;
  Files files(kThreads);
  std::vector<std::pair<uint64_t, uint64_t>> calls[kThreads];
  {
    // Leaving this block joins the threads, so the records are complete before they are read.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          const uint64_t called = tick();
          Status done = flush.flush(files[t], files.dir());
          const uint64_t returned = tick();
          ASSERT_TRUE(done) << done.error().full_text();
          calls[t].emplace_back(called, returned);
        }
      });
    }
  }
  for (const auto& of_thread : calls) {
    for (const auto& [called, returned] : of_thread) {
      bool covered = false;
      // A call at 5 that returns at 8 is covered by a round from 6 to 7. One that began at 4 does
      // not count, as it may have missed the caller's data.
      for (const auto& [began, ended] : rounds) covered |= began > called && ended < returned;
      EXPECT_TRUE(covered) << "call at " << called << " returned at " << returned;
    }
  }
  // The callers shared rounds rather than each flushing alone.
  EXPECT_LT(rounds.size(), kThreads * kCalls);
}

TEST(GroupFlush, CallersArrivingDuringARoundShareTheNextOneAndItsError) {
  HeldRounds held(/*held=*/1, /*failing=*/2);
  GroupFlush flush(held.sync());
  Files files(4);
  Status first, second, third;
  std::jthread leader([&] { first = flush.flush(files[0], files.dir()); });
  // Makes sure round 1 is running before the other two call; otherwise they could be part of it.
  held.wait_until_begun(1);
  // The running round began before these two wrote: it cannot count for them.
  std::jthread b([&] { second = flush.flush(files[1], files.dir()); });
  std::jthread c([&] { third = flush.flush(files[2], files.dir()); });
  wait_for_waiters(flush, 2);
  held.release();
  // The statuses are plain variables written by the threads, so the joins must come before reading
  // them.
  leader.join();
  b.join();
  c.join();
  EXPECT_TRUE(first);
  for (const Status* s : {&second, &third}) {
    ASSERT_FALSE(*s);
    EXPECT_EQ(s->error().full_text(), ErrorChain::os(EIO).full_text());
  }
  EXPECT_EQ(held.began(), 2);
  // A failed round leaves nothing behind for the next caller.
  EXPECT_TRUE(flush.flush(files[3], files.dir()));
  EXPECT_EQ(held.began(), 3);
}

TEST(GroupFlush, ACancelledWaiterLeavesAtOnceAndTheOthersGoOn) {
  HeldRounds held(/*held=*/1);
  GroupFlush flush(held.sync());
  Files files(3);
  CancelFlag cancel;
  Status first, waiter;
  std::jthread leader([&] { first = flush.flush(files[0], files.dir(), &cancel); });
  held.wait_until_begun(1);
  std::jthread b([&] { waiter = flush.flush(files[1], files.dir(), &cancel); });
  wait_for_waiters(flush, 1);
  cancel.cancel();
  // This join returns while round 1 is still held, which shows that the waiter did not sit it out.
  b.join();
  ASSERT_FALSE(waiter);
  EXPECT_EQ(waiter.error().full_text(), "Operation cancelled");
  // The round already running is seen through: its caller's data is on disk.
  held.release();
  leader.join();
  EXPECT_TRUE(first);
  // The round the waiter gave up on is begun by the next caller.
  EXPECT_TRUE(flush.flush(files[2], files.dir()));
  // Round 1 was the leader's and round 2 the third caller's; the cancelled waiter added none.
  EXPECT_EQ(held.began(), 2);
}

TEST(GroupFlush, RenamesNoRoundCoveredAreFlushedAtTheEnd) {
  struct Case {
    const char* what;
    bool rename;
    bool flush_after;  // another file flushed after the rename
    int rounds;        // with finish()
  };
  // The first flush is round 1. In the first row finish adds the second, in the next row the later
  // flush is the second and finish adds none, and without a rename it stays at one.
  const Case cases[] = {
      {"a rename left uncovered", true, false, 2},
      {"a rename covered by a later round", true, true, 2},
      {"no rename", false, false, 1},
  };
  for (const Case& c : cases) {
    int rounds = 0;
    GroupFlush flush([&](int) -> Status {
      ++rounds;
      return {};
    });
    Files files(2);
    ASSERT_TRUE(flush.flush(files[0], files.dir()));
    if (c.rename) {
      ASSERT_TRUE(flush.after_rename(files[0], files.dir()));
    }
    if (c.flush_after) {
      ASSERT_TRUE(flush.flush(files[1], files.dir()));
    }
    EXPECT_TRUE(flush.finish()) << c.what;
    EXPECT_EQ(rounds, c.rounds) << c.what;
    EXPECT_TRUE(flush.finish()) << c.what;
    EXPECT_EQ(rounds, c.rounds) << c.what << ": a second finish has nothing left";
  }
}

TEST(GroupFlush, OneCallersFilesShareOneRoundThatAlsoCoversEarlierRenames) {
  struct Case {
    const char* what;
    bool failing;
    int rounds_with_finish;
  };
  // finish adds no round in either row, not even after the failed one.
  const Case cases[] = {
      {"a round that succeeds covers the rename before it", false, 1},
      {"a failing round is the call's error", true, 1},
  };
  for (const Case& c : cases) {
    int rounds = 0;
    GroupFlush flush([&](int) -> Status {
      ++rounds;
      if (c.failing) return fail_os(EIO);
      return {};
    });
    Files files(3);
    ASSERT_TRUE(flush.after_rename(files[0], files.dir()));
    // The entries point to the directory path inside files, which must outlive the batch.
    const GroupFlush::File batch[] = {
        {files[0], &files.dir()}, {files[1], &files.dir()}, {files[2], &files.dir()}};
    Status flushed = flush.flush_files(batch);
    EXPECT_EQ(rounds, 1) << c.what;
    if (c.failing) {
      ASSERT_FALSE(flushed) << c.what;
      EXPECT_EQ(flushed.error().full_text(), ErrorChain::os(EIO).full_text()) << c.what;
    } else {
      EXPECT_TRUE(flushed) << c.what;
    }
    (void)flush.finish();
    EXPECT_EQ(rounds, c.rounds_with_finish) << c.what;
  }
}

TEST(GroupFlush, ARenameAfterARoundIsMadeDurableByFinishThroughWhatTheRoundLearnt) {
  int rounds = 0;
  GroupFlush flush([&](int) -> Status {
    ++rounds;
    return {};
  });
  Files files(2);
  const GroupFlush::File batch[] = {{files[0], &files.dir()}, {files[1], &files.dir()}};
  // One slot per file in batch order: covered[1] belongs to files[1] and takes the place of its
  // descriptor in after_rename.
  GroupFlush::Covered covered[2];
  ASSERT_TRUE(flush.flush_files(batch, covered));
  EXPECT_EQ(rounds, 1);
  // This rename comes after round 1 and cannot be covered by it, so finish has to run round 2.
  ASSERT_TRUE(flush.after_rename(covered[1], files.dir()));
  EXPECT_TRUE(flush.finish());
  EXPECT_EQ(rounds, 2);
  EXPECT_TRUE(flush.finish());
  EXPECT_EQ(rounds, 2) << "a second finish has nothing left";
}

}  // namespace
}  // namespace vantor::platform
