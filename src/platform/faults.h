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
void clear_all();
// Returns the injected errno to fail with, or 0.
int take(FaultPoint point);

// Clears every injection when it goes out of scope.
struct Scope {
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() { clear_all(); }
};
}  // namespace faults

}  // namespace vantor::platform
