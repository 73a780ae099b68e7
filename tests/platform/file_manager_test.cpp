/*
 * Drives the way a folder is opened when no session bus can be reached, with shell scripts taking
 * the place of xdg-open on a temporary PATH. One test reads through a FIFO what the script was
 * given and checks that its process is reaped; the other matches the script's way of ending to the
 * failure text. Both set a bus address nobody listens on.
 */
#include "platform/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/process_table.h"
#include "support/temp_dir.h"

namespace vantor::platform {
namespace {

TEST(FileManager, WithoutASessionBusXdgOpenIsStartedAndReapedOnceItEnds) {
  test::TempDir dir;
  const std::filesystem::path fifo = dir / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script reports its own pid and its first argument, as in "4711 " followed by the URI.
  const std::filesystem::path opener =
      dir.write("bin/xdg-open", "#!/bin/sh\necho \"$$ $1\" > '" + fifo.string() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The test's directory comes first, so its xdg-open is found before an installed one.
  const std::string path = dir.path().string() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "");
  test::ScopedEnv search("PATH", path.c_str());
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str());

  // The space in the name shows whether the folder arrives as one argument.
  const std::filesystem::path shown = dir.path() / "a folder";
  std::filesystem::create_directories(shown);
  // The opener is waited on for its answer, so its report is read alongside.
  std::string seen;
  std::thread reader([&] { seen = test::read_fifo(fifo); });
  const Status opened = show_directory_in_file_manager(shown);
  // Joined before the assertion, since returning with a joinable std::thread would end the
  // program.
  reader.join();
  ASSERT_TRUE(opened);
  const size_t space = seen.find(' ');
  ASSERT_NE(space, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(space + 1), file_uri(shown) + "\n");
  EXPECT_TRUE(test::wait_until_reaped(std::stoi(seen.substr(0, space))))
      << "the opener was left a zombie";
}

// A folder that exists is never reported missing: the failure names what went wrong with the
// opener itself.
TEST(FileManager, AFailedOpenerSaysWhyNotThatTheFolderIsMissing) {
  test::TempDir dir;
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str());
  const std::filesystem::path shown = dir.path() / "shown";
  std::filesystem::create_directories(shown);
  // Status 3 has a text of its own, while status 4 and signal 9 are reported with their numbers.
  const struct {
    const char* script;  // none: no xdg-open on PATH at all
    std::string failure;
  } cases[] = {
      {nullptr, "No program to open folders was found (neither a file manager nor xdg-open)"},
      {"exit 3", "xdg-open found no program to open folders with"},
      {"exit 4", "xdg-open could not open the folder (exit status: 4)"},
      {"kill -9 $$", "xdg-open could not open the folder (signal: 9)"},
  };
  for (const auto& c : cases) {
    // The pointer difference is the row's index, giving bin-0 to bin-3, so no row finds another's
    // script.
    const std::string bin_name = "bin-" + std::to_string(&c - cases);
    const std::filesystem::path bin = dir / bin_name;
    std::filesystem::create_directories(bin);
    if (c.script)
      std::filesystem::permissions(
          dir.write(bin_name + "/xdg-open", std::string("#!/bin/sh\n") + c.script + "\n"),
          std::filesystem::perms::owner_all);
    // PATH holds this directory alone, which keeps an installed xdg-open out of the first row.
    test::ScopedEnv search("PATH", bin.c_str());
    const Status opened = show_directory_in_file_manager(shown);
    ASSERT_FALSE(opened) << c.failure;
    EXPECT_EQ(opened.error().full_text(), c.failure);
  }
}

}  // namespace
}  // namespace vantor::platform
