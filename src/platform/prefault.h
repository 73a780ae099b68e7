#pragma once

#include <cstddef>

namespace vantor::platform {

// Makes the pages of a fresh buffer that is about to be written writable in one system call,
// instead of one page fault for each 4 KiB at the first write: a read of megabytes into a new
// buffer spends more on those faults than on the copy. Only the whole pages inside the buffer
// are touched, and only when there are enough of them to matter; a kernel without the call
// changes nothing but the speed.
void prefault_for_writing(char* data, size_t size);

}  // namespace vantor::platform
