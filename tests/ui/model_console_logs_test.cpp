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

}  // namespace
}  // namespace vantor::ui
