/*
 * Runs a private D-Bus session with a gnome-keyring daemon in a throwaway home and takes it down
 * again. start() launches one shell under dbus-run-session and follows it through two stdout
 * lines, the bus address and then READY. The shell finally turns into a cat that lives while its
 * stdin pipe is open, so stop() ends the session by closing that pipe.
 */
#include "support/session_keyring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vantor::test {

namespace {

std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    // Reading one byte at a time leaves what follows the newline in the pipe for the next call.
    // End of file before a newline gives none, and a partial line is dropped.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

SessionKeyring::~SessionKeyring() { (void)stop(); }

std::optional<std::string> SessionKeyring::start() {
  std::filesystem::create_directories(home_ / "run");
  ::chmod((home_ / "run").c_str(), 0700);
  platform::SpawnOptions options;
  options.program = "dbus-run-session";
  options.args = {"--", "sh", "-c",
                  "echo \"BUS $DBUS_SESSION_BUS_ADDRESS\"; "
                  "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                  "&& echo READY; exec cat >/dev/null"};
  options.extra_environment = {{"HOME", home_.path().string()},
                               {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                               {"XDG_DATA_HOME", (home_ / "share").string()},
                               {"XDG_CONFIG_HOME", (home_ / "config").string()}};
  options.stdin_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Null;
  auto child = platform::spawn_process(options);
  if (!child) return "D-Bus cannot start here: " + child.error().full_text();
  child_.emplace(std::move(*child));
  auto bus = read_line(child_->stdout_pipe().get());
  if (!bus || !bus->starts_with("BUS unix:")) {
    (void)stop();
    return "D-Bus cannot start here: dbus-run-session gave no session bus";
  }
  bus_ = bus->substr(4);
  if (read_line(child_->stdout_pipe().get()) != "READY") {
    (void)stop();
    return "gnome-keyring-daemon did not start on the session bus";
  }
  return std::nullopt;
}

bool SessionKeyring::stop() {
  if (!child_) return true;
  // Closing the pipe must come before wait(): it is the end of file that lets the cat exit.
  child_->stdin_pipe().reset();
  auto status = child_->wait();
  child_.reset();
  return status && status->success();
}

}  // namespace vantor::test
