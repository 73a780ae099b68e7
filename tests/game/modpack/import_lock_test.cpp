#include "game/modpack/import_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;

std::string error_of(const Result<PackImportLock>& r) { return r ? "ok" : r.error().full_text(); }

struct Instances {
  Instances() {
    fs::create_directories(path);
    fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  test::TempDir dir;
  fs::path path = dir / "instances";
  platform::UniqueFd fd;
};

// Imports of several launchers racing for the lock: whichever way their opening, locking and
// deleting of the file interleave, never two hold it at once. Descriptors of one process lock
// against each other as those of two processes do.
TEST(PackImportLock, RacingImportsNeverHoldItTogether) {
  Instances instances;
  constexpr int kImports = 4;
  constexpr int kRounds = 3000;
  std::atomic<int> holders = 0;
  std::atomic<int> overlaps = 0;
  std::atomic<int> taken = 0;
  {
    std::vector<std::jthread> imports;
    for (int i = 0; i < kImports; ++i)
      imports.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          auto lock = PackImportLock::acquire(instances.fd.get(), instances.path);
          if (!lock) continue;
          ++taken;
          if (holders.fetch_add(1) != 0) ++overlaps;
          std::this_thread::yield();
          holders.fetch_sub(1);
        }
      });
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(fs::exists(instances.path / std::string(kPackImportLockName)));
}

TEST(PackImportLock, ALockNobodyHoldsIsTakenOverWithTheStagesNobodyHolds) {
  Instances instances;
  const fs::path file = instances.path / std::string(kPackImportLockName);
  {
    platform::UniqueFd held(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    EXPECT_EQ(error_of(PackImportLock::acquire(instances.fd.get(), instances.path)),
              "Another pack import is active (or its lock needs recovery): Resource temporarily "
              "unavailable (os error 11)");
  }
  // What a killed import left: the file, unheld, and its stage.
  fs::create_directories(instances.path / ".vantor-pack-stage-AbC123/game/mods");
  auto stage_in_use = platform::TempDir::create(instances.path, kPackStagePrefix);
  ASSERT_TRUE(stage_in_use);
  {
    auto lock = PackImportLock::acquire(instances.fd.get(), instances.path);
    ASSERT_TRUE(lock) << lock.error().full_text();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(instances.path / ".vantor-pack-stage-AbC123"));
    EXPECT_TRUE(fs::exists(stage_in_use->path()));
  }
  EXPECT_FALSE(fs::exists(file));
  // Only a regular file at the name is a lock.
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(error_of(PackImportLock::acquire(instances.fd.get(), instances.path)),
            "Another pack import is active (or its lock needs recovery): Not a regular file");
  EXPECT_TRUE(fs::is_fifo(file));
}

}  // namespace
}  // namespace vantor::game::modpack
