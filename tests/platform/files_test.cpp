/*
 * Exercises the file layer in real temporary directories: making, writing and renaming
 * temporaries, sweeping out what dead processes left, and reading with checks on type and size. A
 * temporary is created, written, optionally synced, then moved into place; dropped before that, it
 * disappears unless it was kept. A lock marks it as in use, and the sweep goes by that lock.
 * Failures are injected at named points inside a faults::Scope, and crashes come from child
 * processes killed at a chosen step.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "platform/faults.h"
#include "platform/file_handles.h"
#include "platform/file_reader.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

// Reduces a Result to its success or error, so that operations with different values fit one
// signature. The value dies with the parameter, so a TempFile passed in is dropped here.
template <class T>
Status drop_value(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Takes the names directly inside the directory, hidden ones included; it does not descend.
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(TempFile, NamesArePrefixPlusSixAlphanumerics) {
  test::TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto t = TempFile::create(dir.path(), ".tmp");
    ASSERT_TRUE(t) << t.error().full_text();
    std::string name = t->path().filename().string();
    ASSERT_EQ(name.size(), 4u + kTempSuffixLength);
    EXPECT_TRUE(name.starts_with(".tmp"));
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    names.insert(name);
    // Keeping the file leaves its name taken, so the twenty names have to differ within one
    // directory.
    t->keep();
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST(TempFile, AForkedChildDrawsOtherNamesThanItsParent) {
  (void)random_suffix();  // this thread now holds drawn bytes
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The fork copies whatever random bytes this thread has buffered. A child that went on drawing
  // from the copy would repeat the parent's eight suffixes.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string names;
    for (int i = 0; i < 8; ++i) names += random_suffix();
    // The child reports through the pipe and its exit status, and leaves by _exit so that the test
    // runner is not continued a second time in it.
    const bool sent =
        ::write(fds[1], names.data(), names.size()) == static_cast<ssize_t>(names.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string parent;
  for (int i = 0; i < 8; ++i) parent += random_suffix();
  std::string child(parent.size(), '\0');
  size_t got = 0;
  // A pipe may hand over fewer bytes than asked for. If the child sent too little, read returns 0
  // here, which needs the parent's own write end closed first.
  while (got < child.size()) {
    const ssize_t n = ::read(fds[0], child.data() + got, child.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After a short read the rest of the child's string would still be zero bytes, and the
  // inequality below would hold for the wrong reason.
  ASSERT_EQ(got, child.size());
  EXPECT_NE(parent, child);
}

TEST(TempFile, DroppedFileIsRemovedAndPersistReplaces) {
  test::TempDir dir;
  fs::path kept;
  {
    auto t = TempFile::create(dir.path(), ".x-");
    ASSERT_TRUE(t);
    kept = t->path();
    EXPECT_TRUE(fs::exists(kept));
  }
  EXPECT_FALSE(fs::exists(kept));

  auto target = dir.write("target.json", "old");
  auto t = TempFile::create(dir.path(), ".tmp");
  ASSERT_TRUE(t->write_all(std::string_view("new")));
  ASSERT_TRUE(t->sync());
  ASSERT_TRUE(t->persist(target));
  EXPECT_EQ(test::read_file(target), "new");
  // The one entry is target.json: the temporary took over that name instead of staying beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TempFile, AnUnnamedFileShowsOnlyUnderTheNameItIsGiven) {
  test::TempDir dir;
  {
    auto dropped = TempFile::create_unnamed(dir.path(), ".tmp");
    ASSERT_TRUE(dropped);
    // A path means that a named file was made instead, so there is nothing to test here.
    if (!dropped->path().empty()) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_TRUE(dropped->write_all(std::string_view("gone")));
    EXPECT_TRUE(entries_of(dir.path()).empty());
  }
  EXPECT_TRUE(entries_of(dir.path()).empty());
  // A fresh name is a link; an existing one is replaced through a temporary name; a naming
  // that fails leaves the target as it was and nothing beside it.
  const auto fresh = dir.path() / "fresh";
  const auto existing = dir.write("existing", "old");
  // The order matters: the failing rename has to meet the existing file while it still says "old",
  // before the last row replaces it.
  for (const auto& [target, fault, expected] : {std::tuple{fresh, false, std::string("new")},
                                                std::tuple{existing, true, std::string("old")},
                                                std::tuple{existing, false, std::string("new")}}) {
    faults::Scope scope;
    if (fault) faults::inject(FaultPoint::Rename, EIO);
    auto t = TempFile::create_unnamed(dir.path(), ".tmp");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write_all(std::string_view("new")));
    EXPECT_EQ(t->name_over(target).has_value(), !fault);
    t = TempFile::create_unnamed(dir.path(), ".tmp");  // the first one is dropped
    // Read after the drop, so the result cannot depend on the handle still being open.
    EXPECT_EQ(test::read_file(target), expected);
  }
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"existing", "fresh"}));
}

TEST(TempFile, NoClobberRefusesExistingTarget) {
  test::TempDir dir;
  auto target = dir.write("a", "keep");
  auto t = TempFile::create(dir.path(), ".tmp");
  ASSERT_TRUE(t->write_all(std::string_view("other")));
  auto r = t->persist_noclobber(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(test::read_file(target), "keep");
  // Refused, it is still a temporary in use until dropped.
  remove_stale_temporaries(dir.path(), ".tmp", TempKind::File);
  EXPECT_TRUE(fs::exists(t->path()));
  const fs::path refused = t->path();
  // The new file is made before the assignment lets go of the old one, so the two exist together
  // for a moment and cannot share a name.
  t = TempFile::create(dir.path(), ".tmp");  // the refused one is dropped
  EXPECT_FALSE(fs::exists(refused));
}

TEST(TempFile, ALandedRenameWhoseDirectoryFlushFailsIsInPlaceNotYetDurable) {
  test::TempDir dir;
  faults::Scope scope;
  const fs::path replaced = dir.write("replaced", "old");
  // The two ways of landing: over an existing file, and on a name that must be free.
  const std::function<Result<Persisted>(TempFile&)> moves[] = {
      [&](TempFile& t) { return t.persist(replaced); },
      [&](TempFile& t) { return t.persist_noclobber(dir / "fresh"); },
  };
  for (const auto& move : moves) {
    auto t = TempFile::create(dir.path(), ".tmp");
    ASSERT_TRUE(t->write_all(std::string_view("new")));
    faults::inject(FaultPoint::FsyncDir, EIO);
    auto persisted = move(*t);
    // The rename has happened, so this counts as success with a reservation. An error would
    // suggest that the target still has its old content.
    ASSERT_TRUE(persisted) << persisted.error().full_text();
    EXPECT_FALSE(persisted->durable());
    EXPECT_EQ(persisted->unflushed->os_code(), EIO);
    // For a caller that needs the file in place but not yet durable, this result is good enough.
    EXPECT_TRUE(placed(std::move(persisted)));
  }
  EXPECT_EQ(test::read_file(replaced), "new");
  EXPECT_EQ(test::read_file(dir / "fresh"), "new");
  // The moved file is no temporary any more: dropping its handle leaves it.
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"fresh", "replaced"}));

  // The same move with no fault armed is durable, so the missing flush above came from the
  // injection.
  auto t = TempFile::create(dir.path(), ".tmp");
  auto flushed = t->persist(replaced);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(flushed->durable());
}

TEST(Faults, ASkipCountFailsALaterCallAndUnlinkCanFail) {
  test::TempDir dir;
  faults::Scope scope;
  // One failure after two calls let through: a and b are removed, c fails with EBUSY and stays, d
  // is removed again.
  faults::inject(FaultPoint::Unlink, EBUSY, 1, 2);
  const auto a = dir.write("a", "1"), b = dir.write("b", "2"), c = dir.write("c", "3"),
             d = dir.write("d", "4");
  EXPECT_TRUE(remove_file(a));
  EXPECT_TRUE(remove_file(b));
  auto third = remove_file(c);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().os_code(), EBUSY);
  EXPECT_TRUE(std::filesystem::exists(c));
  EXPECT_TRUE(remove_file(d));
}

TEST(Faults, InjectedFailuresSurfaceAsOsErrors) {
  test::TempDir dir;
  faults::Scope scope;
  struct Case {
    FaultPoint point;
    std::function<Status()> op;
  };
  auto target = dir.path() / "t";
  // An operation runs twice, first with its fault and then without, so it must be able to succeed
  // the second time. The names u and d are still free then, because the failed first call created
  // neither.
  const Case cases[] = {
      {FaultPoint::CreateTemp,
       [&]() -> Status { return drop_value(TempFile::create(dir.path(), ".tmp")); }},
      {FaultPoint::Write,
       [&]() -> Status {
         // This row arms the Write point alone, so the creation before it goes through.
         auto t = TempFile::create(dir.path(), ".tmp");
         return t->write_all(std::string_view("x"));
       }},
      {FaultPoint::FsyncFile,
       [&]() -> Status {
         auto t = TempFile::create(dir.path(), ".tmp");
         return t->sync();
       }},
      {FaultPoint::Rename,
       [&]() -> Status {
         auto t = TempFile::create(dir.path(), ".tmp");
         return drop_value(t->persist(target));
       }},
      {FaultPoint::RenameNoReplace,
       [&]() -> Status {
         auto t = TempFile::create(dir.path(), ".tmp");
         return drop_value(t->persist_noclobber(dir.path() / "u"));
       }},
      {FaultPoint::FsyncDir, [&]() -> Status { return fsync_dir(dir.path()); }},
      {FaultPoint::CreateDir, [&]() -> Status { return create_dir(dir.path() / "d"); }},
      {FaultPoint::Open,
       [&]() -> Status { return drop_value(read_file_capped(dir.write("r", "x"), 10)); }},
  };
  for (const auto& c : cases) {
    // ENOSPC is number 28 on Linux, which the expected text spells out along with the system's
    // wording.
    faults::inject(c.point, ENOSPC);
    auto r = c.op();
    ASSERT_FALSE(r) << static_cast<int>(c.point);
    EXPECT_EQ(r.error().full_text(), "No space left on device (os error 28)");
    // One injection fails one call.
    EXPECT_TRUE(c.op()) << static_cast<int>(c.point);
  }
  // A failed rename leaves no temporary file behind.
  faults::inject(FaultPoint::Rename, EXDEV);
  {
    // The handle is dropped at the end of this block, so the scan below sees what a failed rename
    // leaves for good.
    auto t = TempFile::create(dir.path(), ".zz");
    ASSERT_FALSE(t->persist(dir.path() / "v"));
  }
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".zz"));
}

// The harness itself: a real SIGKILL at each rename of a replacing write leaves the old file
// and one stale temporary, which the next write's sweep removes.
TEST(Faults, AKillAtEachRenameLeavesWhatACrashLeaves) {
  test::TempDir dir;
  faults::Scope scope;
  const auto target = dir.write("doc.json", "old");
  // The operation that gets killed. It sweeps first, so a run after a crash clears the earlier
  // run's temporary before making its own.
  const auto write_new = [&] {
    remove_stale_temporaries(dir.path(), ".doc-", TempKind::File);
    auto t = TempFile::create(dir.path(), ".doc-");
    return t && t->write_all(std::string_view("new")) && t->persist(target).has_value();
  };
  const auto before = test::snapshot_tree(dir.path());
  ASSERT_TRUE(write_new());
  // One rename and one directory flush per write; that is why the kill count further down comes to
  // 1 for either point.
  EXPECT_EQ(faults::calls(FaultPoint::Rename), 1);
  EXPECT_EQ(faults::calls(FaultPoint::FsyncDir), 1);
  const auto after = test::snapshot_tree(dir.path());
  const auto difference = test::describe_difference(before, after);
  EXPECT_TRUE(difference.starts_with("  differs: doc.json: [file 0")) << difference;
  EXPECT_TRUE(difference.ends_with(" new]\n")) << difference;
  // A completed write leaves "new" behind, so the old content is restored before the first kill
  // and after each check. Otherwise a later kill could not tell old from new.
  const auto put_back_old = [&] {
    fs::remove(target);
    dir.write("doc.json", "old");
  };

  for (FaultPoint point : {FaultPoint::Rename, FaultPoint::FsyncDir}) {
    put_back_old();
    const int kills = test::kill_at_each_step(point, write_new, [&](int skip) {
      // Killed before the rename: the old bytes and the temporary; else the new bytes.
      const bool before_rename = point == FaultPoint::Rename && skip == 0;
      auto left = test::snapshot_tree(dir.path());
      const auto temporaries = test::leftovers(left, {".doc-"});
      EXPECT_EQ(temporaries.size(), before_rename ? 1u : 0u);
      // The temporary's name is random and could not match a fixed snapshot, so it is counted and
      // then taken out before the comparison.
      for (const auto& rel : temporaries) left.entries.erase(rel);
      EXPECT_EQ(left, before_rename ? before : after) << test::describe_difference(left, before);
      // A rerun over the remains must end in the same tree as an undisturbed write. Its sweep can
      // take the temporary because the killed process's lock went with it.
      EXPECT_TRUE(write_new());
      EXPECT_EQ(test::snapshot_tree(dir.path()), after);
      put_back_old();
    });
    EXPECT_EQ(kills, 1) << static_cast<int>(point);
  }
  // Without a kill the child runs to its end and says how the operation went.
  EXPECT_EQ(test::run_killed_at(FaultPoint::Rename, 5, [] { return false; }).exit_code, 1);
  // Neither body renames anything, so the kill never comes.
  EXPECT_FALSE(test::run_killed_at(FaultPoint::Rename, 5, [] { return true; }).killed);
}

TEST(Files, RealFileChecksDoNotFollowLinks) {
  test::TempDir dir;
  auto file = dir.write("f", "x");
  fs::create_directory(dir / "d");
  fs::create_symlink(file, dir / "lf");
  fs::create_directory_symlink(dir / "d", dir / "ld");
  // Both links lead to entries that would pass if followed, so a false answer comes from looking
  // at the link itself.
  EXPECT_TRUE(is_real_file(file));
  EXPECT_FALSE(is_real_file(dir / "lf"));
  EXPECT_TRUE(is_real_dir(dir / "d"));
  EXPECT_FALSE(is_real_dir(dir / "ld"));
  EXPECT_FALSE(open_nofollow(dir / "lf", O_RDONLY));
  fs::create_symlink(dir / "missing", dir / "dangling");
  // A dangling link still occupies its name. A check that followed it would find nothing and call
  // the name free.
  EXPECT_FALSE(path_absent(dir / "dangling"));
  EXPECT_TRUE(path_absent(dir / "nothing"));
}

TEST(Files, CappedReadStopsPastCap) {
  test::TempDir dir;
  auto f = dir.write("big", std::string(1000, 'a'));
  // The cap is inclusive: 1000 bytes fit a cap of 1000, while a cap of 999 is exceeded by one.
  auto exact = read_file_capped(f, 1000);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->too_large);
  EXPECT_EQ(exact->bytes.size(), 1000u);
  auto over = read_file_capped(f, 999);
  // Exceeding the cap is a successful result with a flag set, not an error, so callers must look
  // at too_large.
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->too_large);
}

TEST(NonRegularFiles, AreRefusedWithoutWaitingOnThem) {
  test::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No writer ever opens the FIFO: a blocking open would wait for ever.
  auto reader = FileReader::open(fifo);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().full_text(), kNotRegularFile);
  auto capped = read_file_capped(fifo, 1024);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().full_text(), kNotRegularFile);
  // This device opens without waiting but never ends, so it has to be refused by its type rather
  // than by reaching the cap.
  auto device = read_file_capped("/dev/zero", 1024);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().full_text(), kNotRegularFile);
}

TEST(StaleTemporaries, TwentyCrashesLeaveAtMostOneOfARole) {
  test::TempDir dir;
  for (int crash = 0; crash < 20; ++crash) {
    // Sweeping before creating removes the previous round's file, so after twenty rounds the last
    // one's is left, and likewise for the directory.
    remove_stale_temporaries(dir.path(), ".role-", TempKind::File);
    auto file = TempFile::create(dir.path(), ".role-");
    ASSERT_TRUE(file) << file.error().full_text();
    // A killed process leaves the file and, with its descriptors, its lock behind.
    file->keep();
    remove_stale_temporaries(dir.path(), ".staging-", TempKind::Directory);
    auto staging = TempDir::create(dir.path(), ".staging-");
    ASSERT_TRUE(staging) << staging.error().full_text();
    // A nested file, so the sweep has to remove a whole tree and not just an empty directory.
    dir.write(staging->path().filename().string() + "/inner/file", "x");
    staging->keep();
  }
  std::map<std::string, int> per_role;
  // The role is the name up to and including its first dash: ".role-a1B2c3" counts under ".role-".
  for (const auto& name : entries_of(dir.path())) ++per_role[name.substr(0, name.find('-') + 1)];
  EXPECT_EQ(per_role, (std::map<std::string, int>{{".role-", 1}, {".staging-", 1}}));
}

TEST(StaleTemporaries, OnlyUnheldEntriesOfTheRoleAndKindGo) {
  test::TempDir dir;
  auto held = TempFile::create(dir.path(), ".role-");
  ASSERT_TRUE(held);
  held->close();  // still in use: closing keeps the lock
  auto open = TempFile::create(dir.path(), ".role-");
  ASSERT_TRUE(open);
  // Shares the prefix with the files but is of the other kind, which a sweep for files must leave.
  auto held_dir = TempDir::create(dir.path(), ".role-");
  ASSERT_TRUE(held_dir);
  auto stale = TempFile::create(dir.path(), ".role-");
  ASSERT_TRUE(stale);
  // keep gives up the lock as well as the removal, so this file is stale although its handle is
  // still in scope.
  const fs::path stale_path = stale->keep();
  const fs::path outside = dir.write("outside/victim", "keep me");
  // The name has the form of a temporary, with six letters and digits after the prefix, but it is
  // a link. Neither the link nor what it leads to may go.
  fs::create_directory_symlink(outside.parent_path(), dir / ".role-LINK01");
  // Three names that miss the pattern: "short" has five characters instead of six, ".other-" is
  // another role, and "ABC.EF" has six but one is a dot.
  dir.write(".role-short", "x");
  dir.write(".other-ABCDEF", "x");
  dir.write(".role-ABC.EF", "x");

  remove_stale_temporaries(dir.path(), ".role-", TempKind::File);
  std::set<std::string> expected = {held->path().filename(),
                                    open->path().filename(),
                                    held_dir->path().filename(),
                                    ".role-LINK01",
                                    ".role-short",
                                    ".other-ABCDEF",
                                    ".role-ABC.EF",
                                    "outside"};
  EXPECT_EQ(entries_of(dir.path()), expected);
  EXPECT_FALSE(fs::exists(stale_path));
  EXPECT_EQ(test::read_file(outside), "keep me");
}

TEST(TempDir, AKeptDirectoryStaysInUseWhileItsLockIsHeld) {
  test::TempDir dir;
  auto temp = TempDir::create(dir.path(), ".pack-");
  ASSERT_TRUE(temp);
  // Unlike keep, this hands the lock to the caller together with the path, so the directory can
  // outlive its handle without being swept.
  TempDir::Kept kept = temp->keep_locked();
  ASSERT_TRUE(kept.lock.valid());
  remove_stale_temporaries(dir.path(), ".pack-", TempKind::Directory);
  EXPECT_TRUE(fs::is_directory(kept.path));
  // Releasing the lock is all that turns the directory into a stale one; the same sweep now
  // removes it.
  kept.lock.reset();
  remove_stale_temporaries(dir.path(), ".pack-", TempKind::Directory);
  EXPECT_FALSE(fs::exists(kept.path));
}

TEST(StaleTemporaries, TheCheckSeesOnlyStaleEntriesAndCanKeepThem) {
  test::TempDir dir;
  auto held = TempDir::create(dir.path(), ".staging-");
  ASSERT_TRUE(held);
  auto kept = TempDir::create(dir.path(), ".staging-");
  auto dropped = TempDir::create(dir.path(), ".staging-");
  ASSERT_TRUE(kept && dropped);
  // These two lose their locks here. The third, held, stays locked and so must not reach the
  // callback.
  const fs::path kept_path = kept->keep(), dropped_path = dropped->keep();
  std::set<fs::path> seen;
  remove_stale_temporaries(dir.path(), ".staging-", TempKind::Directory, [&](const fs::path& p) {
    seen.insert(p);
    // The entry is locked while it is looked at: nobody else can take it meanwhile.
    UniqueFd again(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A flock belongs to the open file description, so a second open conflicts even within one
    // process. LOCK_NB turns that conflict into an error instead of a wait without end.
    EXPECT_NE(::flock(again.get(), LOCK_EX | LOCK_NB), 0);
    // True lets the sweep remove the entry, false keeps it.
    return p != kept_path;
  });
  EXPECT_EQ(seen, (std::set<fs::path>{kept_path, dropped_path}));
  EXPECT_TRUE(fs::exists(kept_path));
  EXPECT_FALSE(fs::exists(dropped_path));
  EXPECT_TRUE(fs::exists(held->path()));
}

TEST(TempDir, TakesTheModeItIsGiven) {
  test::TempDir dir;
  auto private_dir = TempDir::create(dir.path(), ".tmp", 0700);
  ASSERT_TRUE(private_dir);
  struct stat st;
  ASSERT_EQ(::stat(private_dir->path().c_str(), &st), 0);
  // st_mode also holds the file type, which the mask removes.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vantor::platform
