// The console's reading of a log: log4j XML events as single lines, all else as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "game/service/console_log.h"
#include "launcher_state/store/paths.h"
#include "support/temp_dir.h"

namespace vantor::game::service {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleLog, EventsBecomeOneLineEachAndOtherTextStays) {
  struct Case {
    std::string_view log;
    std::string_view shown;
  };
  // The cases pin the edges. White space around an event goes, and its line ends in exactly one
  // newline even if the message brought its own or the log had none. A missing attribute, or one
  // in single quotes, gives empty brackets, and entities such as &quot; stay undecoded.
  // log4j:Events is not taken for an event despite the shared prefix. An event whose start or end
  // is cut off stays as it was, and a whole one after it is still rewritten.
  const Case cases[] = {
      {"[Vantor] Minecraft 1.21.1\nplain line\n", "[Vantor] Minecraft 1.21.1\nplain line\n"},
      {"<log4j:Event logger=\"x\" level=\"INFO\" thread=\"Render thread\">\n"
       "  <log4j:Message><![CDATA[Loaded 7 recipes]]></log4j:Message>\n</log4j:Event>\nnext\n",
       "[INFO] [Render thread] Loaded 7 recipes\nnext\n"},
      {"    <log4j:Event level=\"WARN\" thread=\"main\"><log4j:Message><![CDATA[indented\n]]>"
       "</log4j:Message></log4j:Event>   \r\nafter",
       "[WARN] [main] indented\nafter"},
      {"before <log4j:Event level=\"INFO\" thread=\"t\"><![CDATA[m]]></log4j:Event>\n",
       "before [INFO] [t] m\n"},
      {"<log4j:Event level=\"ERROR\" thread=\"t\"><log4j:Message><![CDATA[boom]]></log4j:Message>"
       "<log4j:Throwable><![CDATA[java.lang.X\n\tat y\n]]></log4j:Throwable></log4j:Event>\n",
       "[ERROR] [t] boom\njava.lang.X\n\tat y\n"},
      {"<log4j:Event level='INFO'></log4j:Event>\n", "[] [] \n"},
      {"<log4j:Event level=\"a&quot;b\" thread=\"t\"><![CDATA[x\ny]]></log4j:Event>",
       "[a&quot;b] [t] x\ny\n"},
      {"<log4j:Events level=\"INFO\"></log4j:Event>\n", "<log4j:Events level=\"INFO\"></log4j:Event>\n"},
      {"vel=\"INFO\" thread=\"t\"></log4j:Event>\n<log4j:Event level=\"I\" thread=\"u\"><![CDATA[ok]]>"
       "</log4j:Event>\n",
       "vel=\"INFO\" thread=\"t\"></log4j:Event>\n[I] [u] ok\n"},
      {"<log4j:Event level=\"INFO\" thread=\"t\"><![CDATA[not closed", 
       "<log4j:Event level=\"INFO\" thread=\"t\"><![CDATA[not closed"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_log4j_events(c.log), c.shown) << c.log;
}

TEST(ConsoleLog, ReadsTheChosenFileAndNothingWhenItIsMissing) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  // Not even the data directory exists yet: a missing log reads as empty text, not as an error.
  EXPECT_EQ(load_console_log(data, 4, false, kMinConsoleBytes), "");
  dir.write("data/instances/4/launcher.log", "[Vantor] header\n");
  // Both files exist before either is read, so the two reads below show that the flag alone picks
  // the file.
  dir.write("data/instances/4/installer.log", "installer\n");
  EXPECT_EQ(load_console_log(data, 4, false, kMinConsoleBytes), "[Vantor] header\n");
  EXPECT_EQ(load_console_log(data, 4, true, kMinConsoleBytes), "installer\n");
}

TEST(ConsoleLog, TheInstallerLogIsShownOnlyWhenItIsNewer) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  // With neither file there is nothing to prefer; with the installer's alone, it wins.
  EXPECT_FALSE(installer_log_is_newer(data, 4));
  const fs::path installer = dir.write("data/instances/4/installer.log", "i\n");
  EXPECT_TRUE(installer_log_is_newer(data, 4));
  const fs::path session = dir.write("data/instances/4/launcher.log", "s\n");
  const auto when = fs::last_write_time(installer);
  // Times are set by hand because two quick writes may or may not get the same stamp. Equal times
  // count as not newer, and one second more tips it.
  fs::last_write_time(session, when);
  EXPECT_FALSE(installer_log_is_newer(data, 4));
  fs::last_write_time(installer, when + std::chrono::seconds(1));
  EXPECT_TRUE(installer_log_is_newer(data, 4));
}

}  // namespace
}  // namespace vantor::game::service
