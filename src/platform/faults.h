#pragma once

#include <atomic>

namespace vantor::platform {

// Operations whose failure tests can force. Tests run as root, where permission tricks
// do not make file operations fail, so every primitive asks here first.
enum class FaultPoint {
  CreateTemp,
  Write,
  FsyncFile,
  FsyncDir,
  Rename,
  RenameNoReplace,
  CreateDir,
  Open,
  Read,
  Spawn,
  ThreadStart,
  HardLink,
  Unlink,
  // The interface list reads as holding loopback alone (the error code is not used).
  NetworkInterfaces,
  Count_,
};

namespace faults {
// Makes the next `times` calls at `point` fail with `error_code` (an errno value), after
// letting the first `skip` calls pass (skip 2 fails the third call).
void inject(FaultPoint point, int error_code, int times = 1, int skip = 0);
// Makes the (skip+1)-th call at `point` end this process with SIGKILL before the operation
// happens, so a crash test sees exactly what a killed launcher leaves on disk.
void kill_at(FaultPoint point, int skip = 0);
// Clears every injection and kill, and zeroes the call counts.
void clear_all();
// Returns the injected errno to fail with, or 0 (or does not return, at a kill).
int take(FaultPoint point);
// Calls seen at `point` since the last clear_all: how many steps of a kind an operation has.
int calls(FaultPoint point);

// Clears every injection when it goes out of scope.
struct Scope {
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() { clear_all(); }
};
}  // namespace faults

}  // namespace vantor::platform
