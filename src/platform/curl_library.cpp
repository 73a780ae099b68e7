// libcurl's functions as the program calls them, forwarded to the library opened on first use.
// Linking libcurl maps it and about twenty libraries behind it (TLS, Kerberos, LDAP, SSH, HTTP/2)
// before the first window, and a start needs none of them until its first request. The
// program is not linked with libcurl: these definitions are the only ones it sees, checked
// against libcurl's own header. A function the program starts to call is added here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy_library.h"

namespace {

using vantor::platform::LazyLibrary;

constexpr const char* kCurlLibrary = "libcurl.so.4";
// What a transfer reports when the library could not be opened.
constexpr const char* kCurlMissing = "the network library libcurl.so.4 could not be loaded";

LazyLibrary& curl_library() {
  static LazyLibrary library(kCurlLibrary);
  return library;
}

template <class F>
F* curl_function(const char* name) {
  return curl_library().function<F>(name);
}

#define VANTOR_CURL_FORWARD(...) VANTOR_LAZY_FORWARD(curl_library(), __VA_ARGS__)

// No certificate locations: the trust store then holds only the caller's own certificates.
curl_version_info_data* no_version_info() {
  static curl_version_info_data none{};
  return &none;
}

}  // namespace

extern "C" {

VANTOR_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
VANTOR_CURL_FORWARD(curl_version_info_data*, curl_version_info, no_version_info(),
                    (CURLversion age), (age))

VANTOR_CURL_FORWARD(CURL*, curl_easy_init, nullptr, (), ())
VANTOR_CURL_FORWARD(CURLcode, curl_easy_pause, CURLE_FAILED_INIT, (CURL * handle, int bitmask),
                    (handle, bitmask))
VANTOR_CURL_FORWARD(const char*, curl_easy_strerror, kCurlMissing, (CURLcode code), (code))

VANTOR_LAZY_FORWARD_VOID(curl_library(), curl_easy_cleanup, (CURL * handle), (handle))

// libcurl reads an option's value by the kind its number encodes; the value is passed on as
// that kind. Callbacks travel as data pointers, which have the same form here.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static auto* const real = curl_function<decltype(curl_easy_setopt)>("curl_easy_setopt");
  if (!real) return CURLE_FAILED_INIT;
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
  static auto* const real = curl_function<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
  if (!real) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  const CURLcode result = real(handle, info, va_arg(values, void*));
  va_end(values);
  return result;
}

VANTOR_CURL_FORWARD(CURLM*, curl_multi_init, nullptr, (), ())
VANTOR_CURL_FORWARD(CURLMcode, curl_multi_add_handle, CURLM_INTERNAL_ERROR,
                    (CURLM * multi, CURL* handle), (multi, handle))
VANTOR_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, CURLM_INTERNAL_ERROR,
                    (CURLM * multi, CURL* handle), (multi, handle))
VANTOR_CURL_FORWARD(CURLMcode, curl_multi_perform, CURLM_INTERNAL_ERROR,
                    (CURLM * multi, int* running), (multi, running))
VANTOR_CURL_FORWARD(CURLMcode, curl_multi_poll, CURLM_INTERNAL_ERROR,
                    (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeout_ms,
                     int* ready),
                    (multi, extra, count, timeout_ms, ready))
VANTOR_CURL_FORWARD(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * multi, int* left),
                    (multi, left))
// As for the easy options, the kind of a value is encoded in the option's number.
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  static auto* const real = curl_function<decltype(curl_multi_setopt)>("curl_multi_setopt");
  if (!real) return CURLM_INTERNAL_ERROR;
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
VANTOR_CURL_FORWARD(CURLMcode, curl_multi_cleanup, CURLM_INTERNAL_ERROR, (CURLM * multi), (multi))

VANTOR_CURL_FORWARD(CURLSH*, curl_share_init, nullptr, (), ())
VANTOR_CURL_FORWARD(CURLSHcode, curl_share_cleanup, CURLSHE_NOT_BUILT_IN, (CURLSH * share), (share))

// The data to share is an int; the lock functions and the user data are pointers.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static auto* const real = curl_function<decltype(curl_share_setopt)>("curl_share_setopt");
  if (!real) return CURLSHE_NOT_BUILT_IN;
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

VANTOR_CURL_FORWARD(struct curl_slist*, curl_slist_append, nullptr,
                    (struct curl_slist * list, const char* text), (list, text))

VANTOR_LAZY_FORWARD_VOID(curl_library(), curl_slist_free_all, (struct curl_slist * list), (list))

}  // extern "C"
