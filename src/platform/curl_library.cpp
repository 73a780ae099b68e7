// libcurl's functions as the program calls them, forwarded to the library while it is open.
// Linking libcurl maps it and about twenty libraries behind it (TLS, Kerberos, LDAP, SSH, HTTP/2)
// before the first window, and a start needs none of them until its first request. Keeping it
// open after the last request kept them all resident for as long as the launcher sat idle
// (beside a running game, say), so the library is opened, and set up as curl_global_init
// would, when the first easy, multi or share handle is made, and cleaned up and closed again
// once the last of them is freed.
//
// A call on a handle runs while that handle is alive, so the library is open and the functions
// looked up when it was opened stay valid: only making and freeing a handle takes the lock. The
// calls that need no handle (error texts, version details) hand out copies kept here, since the
// library's own strings leave with it.
//
// libcurl (7.88) joins its resolver thread when a transfer is removed from its multi handle or
// its handle is freed; only CURLOPT_QUICK_EXIT would leave one running, and the program never
// sets it. So no thread is inside the library once its last handle is gone.
//
// The program is not linked with libcurl: these definitions are the only ones it sees, checked
// against libcurl's own header. A function the program starts to call is added here, and one
// that makes a handle counts it.
#define CURL_DISABLE_TYPECHECK
#include "platform/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";
#if defined(__SANITIZE_ADDRESS__)
// The libraries behind libcurl that have thread-local storage.
constexpr const char* kThreadLocalLibraries[] = {"libgnutls.so.30", "libcom_err.so.2"};
#endif
// What a transfer reports when the library could not be opened.
constexpr const char* kCurlMissing = "the network library libcurl.so.4 could not be loaded";

// The library's functions the program calls, looked up when it is opened.
struct CurlFunctions {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_version_info) version_info = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_setopt) multi_setopt = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
};

template <class F>
bool look_up(void* library, const char* name, F*& slot) {
  slot = reinterpret_cast<F*>(dlsym(library, name));
  return slot != nullptr;
}

bool look_up_all(void* library, CurlFunctions& f) {
  return look_up(library, "curl_global_init", f.global_init) &&
         look_up(library, "curl_global_cleanup", f.global_cleanup) &&
         look_up(library, "curl_version_info", f.version_info) &&
         look_up(library, "curl_easy_init", f.easy_init) &&
         look_up(library, "curl_easy_cleanup", f.easy_cleanup) &&
         look_up(library, "curl_easy_pause", f.easy_pause) &&
         look_up(library, "curl_easy_strerror", f.easy_strerror) &&
         look_up(library, "curl_easy_setopt", f.easy_setopt) &&
         look_up(library, "curl_easy_getinfo", f.easy_getinfo) &&
         look_up(library, "curl_multi_init", f.multi_init) &&
         look_up(library, "curl_multi_setopt", f.multi_setopt) &&
         look_up(library, "curl_multi_add_handle", f.multi_add_handle) &&
         look_up(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
         look_up(library, "curl_multi_perform", f.multi_perform) &&
         look_up(library, "curl_multi_poll", f.multi_poll) &&
         look_up(library, "curl_multi_info_read", f.multi_info_read) &&
         look_up(library, "curl_multi_cleanup", f.multi_cleanup) &&
         look_up(library, "curl_share_init", f.share_init) &&
         look_up(library, "curl_share_setopt", f.share_setopt) &&
         look_up(library, "curl_share_cleanup", f.share_cleanup);
}

// The version details with every string copied, so they outlive the library.
struct VersionCopy {
  curl_version_info_data data{};
  std::deque<std::string> strings;
  std::vector<const char*> protocols;
  std::vector<const char*> feature_names;

  const char* keep(const char* text) {
    if (!text) return nullptr;
    return strings.emplace_back(text).c_str();
  }
  void keep_list(const char* const*& list, std::vector<const char*>& copy) {
    if (!list) return;
    for (const char* const* item = list; *item; ++item) copy.push_back(keep(*item));
    copy.push_back(nullptr);
    list = copy.data();
  }

  explicit VersionCopy(const curl_version_info_data& real) : data(real) {
    for (const char** text : {&data.version, &data.host, &data.ssl_version, &data.libz_version,
                              &data.ares, &data.libidn, &data.libssh_version, &data.brotli_version,
                              &data.nghttp2_version, &data.quic_version, &data.cainfo, &data.capath,
                              &data.zstd_version, &data.hyper_version, &data.gsasl_version})
      *text = keep(*text);
    keep_list(data.protocols, protocols);
    keep_list(data.feature_names, feature_names);
  }
};

class CurlRuntime {
 public:
  // The functions for a call on a live handle: the handle keeps the library open.
  const CurlFunctions& live() const { return functions_; }

  // Makes a handle with the library opened for it; null when it cannot be opened or the
  // library made none.
  template <class Make>
  auto make(Make make_handle) {
    std::lock_guard lock(mutex_);
    decltype(make_handle(functions_)) made = nullptr;
    if (!open_locked()) return made;
    made = make_handle(functions_);
    if (made)
      ++handles_;
    else
      close_if_unused_locked();
    return made;
  }

  // After the library freed a handle that make() counted.
  void freed() {
    std::lock_guard lock(mutex_);
    --handles_;
    close_if_unused_locked();
  }

  void set_init_flags(long flags) {
    std::lock_guard lock(mutex_);
    init_flags_ = flags;
  }

  const char* error_text(CURLcode code) {
    std::lock_guard lock(mutex_);
    if (auto known = error_texts_.find(code); known != error_texts_.end())
      return known->second.c_str();
    if (!open_locked()) return kCurlMissing;
    const char* text = functions_.easy_strerror(code);
    const char* kept = error_texts_.emplace(code, text ? text : "").first->second.c_str();
    close_if_unused_locked();
    return kept;
  }

  const curl_version_info_data* version_info() {
    std::lock_guard lock(mutex_);
    if (version_) return &version_->data;
    static curl_version_info_data none{};
    if (!open_locked()) return &none;
    const curl_version_info_data* real = functions_.version_info(CURLVERSION_NOW);
    // A library older than the header fills fewer fields than the copy would read.
    if (real && real->age >= CURLVERSION_NOW) version_.emplace(*real);
    close_if_unused_locked();
    return version_ ? &version_->data : &none;
  }

 private:
  bool open_locked() {
    if (library_) return true;
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    CurlFunctions found;
    if (!look_up_all(library, found) || found.global_init(init_flags_) != CURLE_OK) {
      dlclose(library);
      return false;
    }
    library_ = library;
    functions_ = found;
    pin_thread_local_libraries();
    return true;
  }

  // LeakSanitizer records the thread-local blocks that libraries behind libcurl allocate
  // (GnuTLS, com_err) and scans them at exit even after the library is gone, which crashes its
  // scan. Such builds keep those libraries mapped; the program itself unloads them.
  static void pin_thread_local_libraries() {
#if defined(__SANITIZE_ADDRESS__)
    for (const char* name : kThreadLocalLibraries)
      if (void* pinned = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
#endif
  }

  void close_if_unused_locked() {
    if (!library_ || handles_ > 0) return;
    functions_.global_cleanup();
    functions_ = {};
    dlclose(std::exchange(library_, nullptr));
  }

  std::mutex mutex_;
  void* library_ = nullptr;
  CurlFunctions functions_;
  size_t handles_ = 0;
  long init_flags_ = CURL_GLOBAL_DEFAULT;
  std::map<CURLcode, std::string> error_texts_;
  std::optional<VersionCopy> version_;
};

CurlRuntime& runtime() {
  // Never destroyed: a worker that frees its handle while the program exits finds it intact.
  static CurlRuntime* const instance = new CurlRuntime;
  return *instance;
}

const CurlFunctions& live() { return runtime().live(); }

}  // namespace

namespace vantor::platform {

bool curl_library_loaded() {
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  dlclose(library);
  return true;
}

}  // namespace vantor::platform

extern "C" {

// The set-up runs each time the library is opened, with the flags last asked for; whether it
// worked shows when a handle is made.
CURLcode curl_global_init(long flags) {
  runtime().set_init_flags(flags);
  return CURLE_OK;
}

curl_version_info_data* curl_version_info(CURLversion) {
  return const_cast<curl_version_info_data*>(runtime().version_info());
}

const char* curl_easy_strerror(CURLcode code) { return runtime().error_text(code); }

CURL* curl_easy_init() {
  return runtime().make([](const CurlFunctions& f) { return f.easy_init(); });
}

void curl_easy_cleanup(CURL* handle) {
  if (!handle) return;
  live().easy_cleanup(handle);
  runtime().freed();
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
  return live().easy_pause(handle, bitmask);
}

// libcurl reads an option's value by the kind its number encodes; the value is passed on as
// that kind. Callbacks travel as data pointers, which have the same form here.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
  const auto real = live().easy_setopt;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real(handle, option, va_arg(values, long));
  else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    result = real(handle, option, va_arg(values, curl_off_t));
  else
    result = real(handle, option, va_arg(values, void*));
  va_end(values);
  return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
  va_list values;
  va_start(values, info);
  const CURLcode result = live().easy_getinfo(handle, info, va_arg(values, void*));
  va_end(values);
  return result;
}

CURLM* curl_multi_init() {
  return runtime().make([](const CurlFunctions& f) { return f.multi_init(); });
}

// As for the easy options, the kind of a value is encoded in the option's number.
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  if (!multi) return CURLM_BAD_HANDLE;
  const auto real = live().multi_setopt;
  va_list values;
  va_start(values, option);
  CURLMcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real(multi, option, va_arg(values, long));
  else if (option >= CURLOPTTYPE_OFF_T)
    result = real(multi, option, va_arg(values, curl_off_t));
  else
    result = real(multi, option, va_arg(values, void*));
  va_end(values);
  return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  if (!multi) return CURLM_BAD_HANDLE;
  return live().multi_add_handle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  if (!multi) return CURLM_BAD_HANDLE;
  return live().multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  if (!multi) return CURLM_BAD_HANDLE;
  return live().multi_perform(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd* extra, unsigned int count,
                          int timeout_ms, int* ready) {
  if (!multi) return CURLM_BAD_HANDLE;
  return live().multi_poll(multi, extra, count, timeout_ms, ready);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  if (!multi) return nullptr;
  return live().multi_info_read(multi, left);
}

// A multi handle the library refuses to free (called from one of its own callbacks) is still
// alive and still holds the library.
CURLMcode curl_multi_cleanup(CURLM* multi) {
  if (!multi) return CURLM_BAD_HANDLE;
  const CURLMcode result = live().multi_cleanup(multi);
  if (result == CURLM_OK) runtime().freed();
  return result;
}

CURLSH* curl_share_init() {
  return runtime().make([](const CurlFunctions& f) { return f.share_init(); });
}

// A share still in use by an easy handle is not freed.
CURLSHcode curl_share_cleanup(CURLSH* share) {
  if (!share) return CURLSHE_INVALID;
  const CURLSHcode result = live().share_cleanup(share);
  if (result == CURLSHE_OK) runtime().freed();
  return result;
}

// The data to share is an int; the lock functions and the user data are pointers.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  if (!share) return CURLSHE_INVALID;
  const auto real = live().share_setopt;
  va_list values;
  va_start(values, option);
  CURLSHcode result;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
    result = real(share, option, va_arg(values, int));
  else
    result = real(share, option, va_arg(values, void*));
  va_end(values);
  return result;
}

// The string lists the program hands to libcurl (headers, resolve and connect-to entries) stay
// the program's: libcurl only reads them and never frees one. They are built here in the form
// curl.h declares, so a list outlives the library and making one does not open it.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  auto* item = static_cast<curl_slist*>(std::malloc(sizeof(curl_slist)));
  if (!item) return nullptr;
  item->data = strdup(text);
  if (!item->data) {
    std::free(item);
    return nullptr;
  }
  item->next = nullptr;
  if (!list) return item;
  curl_slist* last = list;
  while (last->next) last = last->next;
  last->next = item;
  return list;
}

void curl_slist_free_all(struct curl_slist* list) {
  while (list) {
    curl_slist* next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

}  // extern "C"
