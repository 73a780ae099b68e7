#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/loopback_tcp.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace {

struct Run {
  int status;
  std::string output;
};

// A shell command's exit status and output.
Run capture(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// `display` is the DISPLAY the launcher sees; empty runs it without any display.
Run run(const std::string& args, const std::string& display = {}) {
  const std::string env = display.empty() ? "" : "DISPLAY='" + display + "' ";
  return capture(std::string("cd '") + std::filesystem::temp_directory_path().string() +
                 "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env +
                 VANTOR_EXE " " + args + " 2>&1");
}

TEST(ProgramEntry, ExportOptionUsageAndUnknownArguments) {
  vantor::test::TempDir dir;
  const std::string usage = "Error: Usage: vantor --export-ftb-engine-source <new-archive.zip>\n";
  const std::string unknown = "Error: Unknown launcher argument\n";
  struct Case {
    std::string args, output;
  };
  const Case cases[] = {
      {"--export-ftb-engine-source", usage},
      {"--export-ftb-engine-source '" + (dir / "a").string() + "' '" + (dir / "b").string() + "'",
       usage},
      {"--EXPORT-FTB-ENGINE-SOURCE x", unknown},
      {"--bogus", unknown},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.output, c.output) << c.args;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProgramEntry, NoDisplayIsReportedNotAborted) {
  auto r = run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Could not open the launcher: "), std::string::npos) << r.output;
}

// A display that is named but does not answer ends the run with a message, not inside the
// toolkit with a core file: a local display nobody serves, one on a loopback port nobody
// listens on, and a stale forward that takes the connection and drops it at once.
TEST(ProgramEntry, ADisplayThatDoesNotAnswerIsReportedNotAborted) {
  // X display n listens on TCP port 6000 + n; take one that is free here.
  std::optional<vantor::platform::LoopbackListener> forward;
  int number = 0;
  for (int n = 60; n < 100 && !forward; ++n)
    if (auto bound = vantor::platform::LoopbackListener::bind(static_cast<uint16_t>(6000 + n))) {
      forward = std::move(*bound);
      number = n;
    }
  ASSERT_TRUE(forward);
  std::atomic<bool> stop{false};
  std::thread dropper([&] {
    while (!stop) {
      auto accepted = forward->accept(std::chrono::milliseconds(100));
      if (accepted && *accepted) (*accepted)->connection.close();
    }
  });
  const std::string cases[] = {":" + std::to_string(number + 100),
                               "127.0.0.1:" + std::to_string(number + 100),
                               "127.0.0.1:" + std::to_string(number)};
  for (const std::string& display : cases) {
    auto r = run("", display);
    EXPECT_EQ(r.status, 1) << display << "\n" << r.output;
    EXPECT_NE(r.output.find("Could not open the launcher: Cannot connect to the display \"" +
                            display + "\""),
              std::string::npos)
        << r.output;
  }
  stop = true;
  dropper.join();
}

// Every library linked in is mapped and relocated before the first window; those that only a
// credential-store call, a file-manager request, a network request or a Java runtime install
// needs are opened by that call instead, with the libraries behind them.
TEST(ProgramEntry, LibrariesOfFirstUseAreNotMappedAtStart) {
  // The loader's list mode: it names what it maps and runs nothing of the program.
  const std::string mapped = capture("env LD_TRACE_LOADED_OBJECTS=1 " VANTOR_EXE " 2>&1").output;
  ASSERT_NE(mapped.find("libQt6Widgets"), std::string::npos) << mapped;
  for (const char* library : {"libsecret-1.so", "libgio-2.0.so", "libcurl.so", "libgnutls.so",
                              "libldap", "libssh2.so", "libarchive.so", "libxml2.so"})
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
}

}  // namespace
