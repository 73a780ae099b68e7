#include "platform/prefault.h"

#include <sys/mman.h>

#include <cstdint>

namespace vantor::platform {

namespace {

constexpr uintptr_t kPage = 4096;
// Below this a buffer faults in fewer pages than the call is worth.
constexpr size_t kWorthIt = size_t{1} << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

}  // namespace

void prefault_for_writing(char* data, size_t size) {
  if (size < kWorthIt) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (begin + size) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace vantor::platform
