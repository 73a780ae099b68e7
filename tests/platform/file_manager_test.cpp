#include "platform/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

TEST(FileManager, WithoutASessionBusXdgOpenIsStartedAndReapedOnceItEnds) {
  test::TempDir dir;
  const std::filesystem::path fifo = dir / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path opener =
      dir.write("bin/xdg-open", "#!/bin/sh\necho \"$$ $1\" > '" + fifo.string() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string path = dir.path().string() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "");
  test::ScopedEnv search("PATH", path.c_str());
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str());

  const std::filesystem::path shown = dir.path() / "a folder";
  std::filesystem::create_directories(shown);
  ASSERT_TRUE(show_directory_in_file_manager(shown));
  const std::string seen = test::read_fifo(fifo);
  const size_t space = seen.find(' ');
  ASSERT_NE(space, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(space + 1), file_uri(shown) + "\n");
  EXPECT_TRUE(test::wait_until_reaped(std::stoi(seen.substr(0, space))))
      << "the opener was left a zombie";
}

}  // namespace
}  // namespace vantor::platform
