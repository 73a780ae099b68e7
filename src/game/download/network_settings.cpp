/*
 * Keeps one process-wide copy of the network preferences and turns it into configured HTTP
 * clients. New settings are validated, clamped and then swapped into a lock-guarded store; readers
 * take copies out of it, so a later change does not reach a client already built. The shared
 * download client starts from the builder that carries the proxy choice and adds HTTPS, redirect
 * and time limits on top. A poisoned store surfaces as an error, except for the concurrency query,
 * which falls back to a constant.
 */
#include "game/download/network_settings.h"

#include <algorithm>

namespace vantor::game::download {

namespace {
constexpr std::string_view kUnavailable = "Network configuration unavailable";
constexpr std::string_view kInvalidProxyUrl = "Invalid proxy URL";
constexpr std::string_view kProxyScheme = "Proxy must use http:// or https://";
constexpr std::string_view kNonHttpsRedirect = "Refusing a non-HTTPS redirect";
constexpr std::string_view kTooManyRedirects = "Too many redirects";
constexpr std::string_view kCreateClient = "Create HTTPS client";

Result<Url> parse_proxy_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return fail(std::move(url.error()).context(std::string(kInvalidProxyUrl)));
  return url;
}
}  // namespace

namespace detail {
// The function-local static is constructed on first use, and C++ makes that initialisation
// thread-safe, so callers need no set-up step.
PoisonableLock<NetworkSettings>& network_settings_store() {
  static PoisonableLock<NetworkSettings> store;
  return store;
}
}  // namespace detail

Status validate_proxy_url(const NetworkSettings& preferences) {
  if (preferences.proxy_mode != ProxyMode::Custom) return {};
  VANTOR_TRY(Url url, parse_proxy_url(preferences.proxy_url));
  if ((url.scheme() != "http" && url.scheme() != "https") || !url.has_host() || url.host().empty())
    return fail(std::string(kProxyScheme));
  return {};
}

// Works on its by-value copy, so the caller's settings stay as they were; a connect timeout of 0
// becomes 5 and one of 500 becomes 120.
NetworkSettings clamp_network_settings(NetworkSettings p) {
  p.connect_timeout = std::clamp(p.connect_timeout, kMinConnectTimeout, kMaxConnectTimeout);
  p.request_timeout = std::clamp(p.request_timeout, kMinRequestTimeout, kMaxRequestTimeout);
  p.concurrent_downloads =
      std::clamp(p.concurrent_downloads, kMinConcurrentDownloads, kMaxConcurrentDownloads);
  p.attempts = std::clamp(p.attempts, kMinAttempts, kMaxAttempts);
  return p;
}

Status apply_network_settings(const NetworkSettings& preferences) {
  VANTOR_TRY_VOID(validate_proxy_url(preferences));
  NetworkSettings clamped = clamp_network_settings(preferences);
  // Validation and clamping are done by now, so the exclusive lock covers just the move; on a
  // poisoned store the lambda never runs and write gives false.
  bool written = detail::network_settings_store().write(
      [&](NetworkSettings& current) { current = std::move(clamped); });
  if (!written) return fail(std::string(kUnavailable));
  return {};
}

Result<NetworkSettings> current_network_settings() {
  // The lambda returns by value, so the copy is made under the shared lock and no reference
  // outlives it.
  auto copy = detail::network_settings_store().read([](const NetworkSettings& s) { return s; });
  if (!copy) return fail(std::string(kUnavailable));
  return std::move(*copy);
}

size_t configured_download_concurrency() {
  auto value = detail::network_settings_store().read(
      [](const NetworkSettings& s) { return s.concurrent_downloads; });
  return value.value_or(kFallbackDownloadConcurrency);
}

Result<HttpClientBuilder> build_http_client() {
  VANTOR_TRY(NetworkSettings settings, current_network_settings());
  HttpClientBuilder builder;
  switch (settings.proxy_mode) {
    case ProxyMode::System:
      builder.system_proxy();
      break;
    case ProxyMode::Direct:
      builder.no_proxy();
      break;
    case ProxyMode::Custom: {
      // A URL that fails to parse ends the build with an error instead of falling back to a direct
      // connection.
      VANTOR_TRY(Url url, parse_proxy_url(settings.proxy_url));
      std::optional<ProxyCredentials> credentials;
      // An empty user name means no credentials are sent to the builder, even when a password is
      // set.
      if (!settings.proxy_username.empty())
        credentials = ProxyCredentials{settings.proxy_username, settings.proxy_password};
      builder.proxy(url.href(), std::move(credentials));
      break;
    }
  }
  return builder;
}

Status shared_redirect_rule(const Url& target, std::span<const Url> visited) {
  if (target.scheme() != "https") return fail(std::string(kNonHttpsRedirect));
  // With 9 addresses visited the target is accepted as the tenth; with 10 it is refused.
  if (visited.size() >= kSharedRedirectAddressLimit) return fail(std::string(kTooManyRedirects));
  return {};
}

Result<DownloadClient> shared_http_client(SharedCancelFlag cancel, const HttpTestOptions& test) {
  VANTOR_TRY(NetworkSettings settings, current_network_settings());
  VANTOR_TRY(HttpClientBuilder builder, build_http_client());
  builder.https_only(true)
      .redirect_rule(&shared_redirect_rule)
      .user_agent(std::string(kDownloadUserAgent))
      .connect_timeout(std::chrono::seconds(settings.connect_timeout))
      .request_timeout(std::chrono::seconds(settings.request_timeout))
      // The request time-out bounds a request as a whole; only a body whose size is known in
      // advance lengthens it (RequestLimits).
      .attempt_deadline(std::chrono::seconds(settings.request_timeout));
  auto http = builder.build(test);
  if (!http) return fail(std::move(http.error()).context(std::string(kCreateClient)));
  return DownloadClient{std::move(cancel), std::move(*http), settings.attempts};
}

}  // namespace vantor::game::download
