#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::platform {

// Descriptor: the child's output stream is a duplicate of a descriptor the launcher holds.
enum class StreamMode { Null, Pipe, Inherit, Descriptor };

struct SpawnOptions {
  std::filesystem::path program;  // looked up on PATH when it has no slash
  std::vector<std::string> args;  // not including the program itself
  std::optional<std::filesystem::path> working_dir;
  // When set, the whole environment of the child; otherwise the launcher's own.
  std::optional<std::vector<std::pair<std::string, std::string>>> environment;
  // Added to (or replacing entries of) whichever environment is used.
  std::vector<std::pair<std::string, std::string>> extra_environment;
  // Taken out of whichever environment is used, after the extra entries.
  std::vector<std::string> removed_environment;
  StreamMode stdin_mode = StreamMode::Null;
  StreamMode stdout_mode = StreamMode::Pipe;
  StreamMode stderr_mode = StreamMode::Pipe;
  // The launcher descriptors behind StreamMode::Descriptor; the launcher keeps its own.
  int stdout_descriptor = -1;
  int stderr_descriptor = -1;
  // When set, no file the child writes can grow beyond this many bytes (RLIMIT_FSIZE), so
  // a runaway child cannot fill the disk between two looks at its output.
  std::optional<uint64_t> file_size_limit;
  // When set, nothing the program starts outlives it, not even a descendant that left its
  // process group or session: a keeper process stands between the launcher and the program,
  // adopts every orphan of the tree, and when the program has ended, or the child is
  // terminated, ends and reaps all that is left before it exits with the program's status.
  // Terminating such a child ends the whole tree at once, whatever the grace period.
  bool end_whole_tree = false;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  bool success() const { return exited && code == 0; }
  std::string describe() const;  // "exit status: 1" / "signal: 9"
};

// A child in its own process group. Every launcher descriptor is close-on-exec, and the
// child closes everything above its three standard streams, so it inherits nothing else.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends and reaps the whole group if the child's end was not seen and it was not detached;
  // a child that was seen to end is reaped only.
  ~Child();

  pid_t pid() const { return pid_; }
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Non-blocking check; the status once it has ended. The child is not reaped here, so the
  // group can still be ended safely afterwards; terminate_group or the destructor reaps it.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the child ends or the deadline passes.
  Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
  Result<ExitStatus> wait();
  // TERM to the whole group, KILL after the grace period, then reap. After an observed end it
  // ends what the child left in its group, then reaps.
  ExitStatus terminate_group(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Forget the child: it keeps running and is no longer ended on destruction. Nothing reaps
  // it then: a child that may end while the launcher runs goes to reap_when_ended instead.
  void detach() { reaped_ = true; }

 private:
  friend Result<Child> spawn_process(const SpawnOptions&);
  friend void reap_when_ended(Child child);
  Child() = default;
  void reap();
  void release();
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
  bool keeper_ = false;  // pid_ is the keeper of an end_whole_tree child
};

Result<Child> spawn_process(const SpawnOptions& options);

// Lets a started child run on its own and reaps it once it ends, so it never stays a zombie.
// Its process group is never ended, since what it started may outlive it; a child still
// running when the launcher exits is left running.
void reap_when_ended(Child child);

// Sends the signal to a whole process group (the group id is the leader's pid).
void signal_process_group(pid_t group, int signal);

// The id of the launcher's own process.
pid_t current_process_id();

}  // namespace vantor::platform
