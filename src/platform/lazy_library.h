#pragma once

#include <mutex>

namespace vantor::platform {

// A system library opened on first use instead of at program start: every library the
// program is linked with is mapped and relocated before its first window, and most starts
// never use these. The library stays open for the rest of the run.
class LazyLibrary {
 public:
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The named function of the library or of the libraries it depends on; null when the
  // library cannot be opened or has no such function. Declare `F` through the library's own
  // header (decltype of the function) so the call is checked against it.
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(address(name));
  }

 private:
  void* address(const char* name);

  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace vantor::platform

// Defines the library function `name`, declared by the library's own header, as a call of it
// in `library` (a LazyLibrary), looked up once. A program that is not linked with the library
// sees only these definitions, so its calls stay as written. Without the library or the
// function it returns `failure`.
#define VANTOR_LAZY_FORWARD(library, result, name, failure, params, args) \
  result name params {                                                    \
    static auto* const real = (library).function<decltype(name)>(#name);  \
    if (!real) return failure;                                            \
    return real args;                                                     \
  }
// The same for a function without a result: without the library it does nothing.
#define VANTOR_LAZY_FORWARD_VOID(library, name, params, args)            \
  void name params {                                                     \
    static auto* const real = (library).function<decltype(name)>(#name); \
    if (real) real args;                                                 \
  }
