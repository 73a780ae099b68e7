/*
 * Opens the library once, on the first lookup from any thread, then resolves names in it.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

namespace vantor::platform {

void* LazyLibrary::address(const char* name) {
  // A failed dlopen also counts as done, so it is not tried again. RTLD_NOW makes an unresolved
  // symbol fail here rather than in a later call.
  std::call_once(opened_, [this] { handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace vantor::platform
