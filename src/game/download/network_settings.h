#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"

namespace vantor::game::download {

enum class ProxyMode : uint8_t { System, Direct, Custom };

// The process-wide copy of the network preferences; the fields carry the names of the
// preference keys they come from.
struct NetworkSettings {
  ProxyMode proxy_mode = ProxyMode::System;
  std::string proxy_url;
  std::string proxy_username;
  records::SecretString proxy_password;
  uint64_t connect_timeout = 20;   // seconds
  uint64_t request_timeout = 600;  // seconds
  size_t concurrent_downloads = 6;
  uint32_t attempts = 3;
};

inline constexpr uint64_t kMinConnectTimeout = 5;
inline constexpr uint64_t kMaxConnectTimeout = 120;
inline constexpr uint64_t kMinRequestTimeout = 15;
inline constexpr uint64_t kMaxRequestTimeout = 1800;
inline constexpr size_t kMinConcurrentDownloads = 1;
inline constexpr size_t kMaxConcurrentDownloads = 16;
inline constexpr uint32_t kMinAttempts = 1;
inline constexpr uint32_t kMaxAttempts = 10;
// What configured_download_concurrency answers when the settings cannot be read.
inline constexpr size_t kFallbackDownloadConcurrency = 6;
// Addresses a chain of the shared client may visit, the first request's included.
inline constexpr size_t kSharedRedirectAddressLimit = 10;

// The user agents of the system's clients; all begin "Vantor/0.1.0".
inline constexpr std::string_view kDownloadUserAgent = "Vantor/0.1.0 (Minecraft launcher)";
inline constexpr std::string_view kImagePreviewUserAgent =
    "Vantor/0.1.0 (Minecraft launcher; project image preview)";
inline constexpr std::string_view kNorvaleCatalogUserAgent =
    "Vantor/0.1.0 (Norvale registry browser)";
inline constexpr std::string_view kModpackImporterUserAgent =
    "Vantor/0.1.0 (Modrinth modpack importer)";
inline constexpr std::string_view kModrinthUserAgent =
    "Vantor/0.1.0 (MorrowfenLauncher; Modrinth content manager)";
inline constexpr std::string_view kFtbUserAgent =
    "Vantor/0.1.0 (native Minecraft launcher; public FTB integration)";
inline constexpr std::string_view kAccountUserAgent = "Vantor/0.1.0";

// When proxy_mode is Custom: proxy_url must parse ("Invalid proxy URL" over the parser's
// message) with scheme http or https and a host ("Proxy must use http:// or https://").
// Other modes pass without looking at the proxy fields.
Status validate_proxy_url(const NetworkSettings& preferences);

// The numbers brought into their ranges (0 attempts or downloads become 1).
NetworkSettings clamp_network_settings(NetworkSettings preferences);

// Validates, clamps and installs the eight network fields at once; a refused proxy leaves the
// previous settings in force. Every client built afterwards sees them.
Status apply_network_settings(const NetworkSettings& preferences);

// A copy of the settings in force, or "Network configuration unavailable".
Result<NetworkSettings> current_network_settings();

// `concurrent_downloads`, or 6 when the settings cannot be read.
size_t configured_download_concurrency();

// The common start of every client: the user's proxy choice and nothing else (the library's
// 30 s request limit stays until the caller sets its own).
Result<HttpClientBuilder> build_http_client();

// The HTTPS client of one operation.
struct DownloadClient {
  SharedCancelFlag cancel;
  std::shared_ptr<const HttpClient> http;
  uint32_t attempts = 0;
};

// The redirect rule of the shared client: HTTPS targets only, at most 9 redirects.
Status shared_redirect_rule(const Url& target, std::span<const Url> visited);

// The download client: HTTPS only, the shared redirect rule, the download user agent, the
// settings' connection limit and attempts, and their request time-out as the limit of each
// request as a whole; the least rate is the client's default. `test` is for tests and
// vantor-probe only.
Result<DownloadClient> shared_http_client(SharedCancelFlag cancel,
                                          const HttpTestOptions& test = {});

namespace detail {

// A value behind a read-write lock that is poisoned for good when a holder unwinds with an
// exception; every later acquisition then reports the value as unavailable.
template <class T>
class PoisonableLock {
 public:
  template <class F>
  auto read(F&& f) const -> std::optional<decltype(f(std::declval<const T&>()))> {
    std::shared_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    PoisonOnUnwind guard(poisoned_);
    return f(value_);
  }
  template <class F>
  bool write(F&& f) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return false;
    PoisonOnUnwind guard(poisoned_);
    f(value_);
    return true;
  }

 private:
  struct PoisonOnUnwind {
    explicit PoisonOnUnwind(std::atomic<bool>& flag)
        : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_) flag_.store(true, std::memory_order_release);
    }
    std::atomic<bool>& flag_;
    int exceptions_;
  };

  mutable std::shared_mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_{};
};

// The process-wide settings store; exposed so tests can poison it in a child process.
PoisonableLock<NetworkSettings>& network_settings_store();

}  // namespace detail

}  // namespace vantor::game::download
