#pragma once

// game/image_http/: images from outside addresses: fetching, decoding, icons and previews.

// Fetches images whose addresses come from outside data, only from the public internet
// over HTTPS: literal and local names are refused before sending and on every redirect, and
// the client connects only to public addresses it resolved and checked itself.

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/download/url.h"

namespace vantor::game::image_http {

inline constexpr size_t kMaxImageUrlBytes = 4096;
// Addresses a redirect chain may visit, the first request's included.
inline constexpr size_t kMaxChainAddresses = 5;
// The code host whose file pages answer with the file itself under raw=true.
inline constexpr std::string_view kCodeHost = "github.com";

inline constexpr std::chrono::milliseconds kPreviewConnectTimeout = std::chrono::seconds(8);
inline constexpr std::chrono::milliseconds kPreviewTotalTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kIconConnectTimeout = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds kIconTotalTimeout = std::chrono::seconds(4);

bool is_allowed_image_url(std::string_view url);
bool is_allowed_image_host(std::string_view host);

// The resolver of one fetch: its host set starts with the image's host; accepted redirect
// targets add theirs. Only names in the set are held to public addresses.
class ImageResolver {
 public:
  // `test_answers` ("HOST=ADDR,ADDR") replace the system resolver for their hosts.
  explicit ImageResolver(std::vector<std::string> test_answers = {});
  void add_image_host(const download::Url& url);
  Result<std::vector<download::IpAddress>> resolve_public_image_host(std::string_view name);

 private:
  std::mutex mutex_;
  std::set<std::string> hosts_;
  std::vector<std::string> test_answers_;
};

// The URL to request: a code-host file page gets raw=true in place of any raw pair.
download::Url rewrite_code_host_url(const download::Url& url);

// The response of a public image address (any status below 400 or above 599), body unread.
// A raised `cancel` ends the request and the reading of its body.
Result<download::HttpResponse> fetch_preview_image(std::string_view url,
                                                   std::chrono::milliseconds connect_timeout,
                                                   std::chrono::milliseconds total_timeout,
                                                   const download::HttpTestOptions& test = {},
                                                   SharedCancelFlag cancel = nullptr);

}  // namespace vantor::game::image_http
