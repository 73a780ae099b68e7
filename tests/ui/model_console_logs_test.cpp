#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_chain.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"
#include "ui/model/console_logs.h"

namespace vantor::ui {
namespace {

namespace fs = std::filesystem;

// A log is read as lossy_utf8 gives it, whether the bytes are kept as read or replaced.
TEST(ConsoleLogs, ReadsTheTailAsLossyUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"ASCII", "[main/INFO] hello\n[main/WARN] there\n"},
      {"valid multi-byte",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80 after eight"},
      {"a lone continuation byte",
       "abc\x80"
       "def"},
      {"a sequence cut by the end", "abcdefgh\xe2\x82"},
      {"an overlong form", "abc\xc0\xaf"},
      {"a surrogate", "abcdefghij\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80 tail"},
      {"a byte that leads nothing", "\xff\xfe"},
      // Long runs of ASCII are checked many bytes at a time, with a fault inside or after one.
      {"a bad byte inside a long run", std::string(20, 'a') + "\x80" + std::string(40, 'b')},
      {"a bad byte after long runs", std::string(70, 'a') + "\xc0\xaf" + std::string(33, 'b')},
      {"valid after long runs", std::string(64, 'a') + "\xc3\xa9" + std::string(40, 'b')},
      {"a bad byte last in a block of 64", std::string(63, 'a') + "\x80" + std::string(64, 'b')},
      {"a bad byte in the third block of 64",
       std::string(150, 'a') + "\xed\xa0\x80" + std::string(70, 'b')},
  };
  test::TempDir dir;
  const fs::path log = launcher_state::instance_dir(dir.path(), 3) / "launcher.log";
  auto logs = instance_log_files();
  for (const Case& c : cases) {
    dir.write(fs::relative(log, dir.path()).string(), c.bytes);
    EXPECT_EQ(logs->load_console_log(dir.path(), 3, kConsoleGameLog, 1 << 20), lossy_utf8(c.bytes))
        << c.what;
  }
  // Only the last bytes of the limit are read.
  dir.write(fs::relative(log, dir.path()).string(), "0123456789");
  EXPECT_EQ(logs->load_console_log(dir.path(), 3, kConsoleGameLog, 4), "6789");
}

// A tail of megabytes is read into a buffer whose pages are made writable in one call before
// the read: every byte of it arrives, at sizes on both sides of where that starts (1 MiB) and
// with the buffer's end inside a page.
TEST(ConsoleLogs, ReadsALargeTailWhole) {
  test::TempDir dir;
  const fs::path log = launcher_state::instance_dir(dir.path(), 3) / "launcher.log";
  std::string bytes;
  for (size_t line = 0; bytes.size() < (9u << 20); ++line)
    bytes += "[main/INFO] line " + std::to_string(line) + "\n";
  dir.write(fs::relative(log, dir.path()).string(), bytes);
  auto logs = instance_log_files();
  for (const uint64_t limit : {(1ull << 20) - 1, 1ull << 20, (4ull << 20) + 17, 8ull << 20}) {
    const std::string read = logs->load_console_log(dir.path(), 3, kConsoleGameLog, limit);
    // Compared whole, reported by size: a failure should not print megabytes.
    EXPECT_TRUE(read == std::string_view(bytes).substr(bytes.size() - limit))
        << limit << " bytes asked, " << read.size() << " read";
  }
}

}  // namespace
}  // namespace vantor::ui
