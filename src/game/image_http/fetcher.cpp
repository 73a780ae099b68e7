/*
 * Checks an outside image address, turns code-host file pages into raw-file requests, and performs
 * the GET with a client restricted to HTTPS. The URL check judges the address as text, while the
 * resolver judges the addresses a name really leads to. The two are tied by one ImageResolver
 * shared between the client's lookup and redirect callbacks: a host has to be added to its set
 * before it is looked up, or its answers are not filtered.
 */
#include "game/image_http/fetcher.h"

#include <algorithm>

#include "game/download/network_settings.h"
#include "game/download/request.h"
#include "platform/network.h"

namespace vantor::game::image_http {

namespace {

// The result is a view into the argument and is empty when the name holds nothing but dots.
std::string_view without_trailing_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// An IPv4 address uses just the first four raw bytes; the others keep the default of IpAddress.
download::IpAddress to_ip(const platform::AddressBytes& raw) {
  download::IpAddress ip;
  ip.family = raw.v6 ? download::IpAddress::Family::V6 : download::IpAddress::Family::V4;
  if (raw.v6)
    ip.bytes = raw.bytes;
  else
    std::copy_n(raw.bytes.begin(), 4, ip.bytes.begin());
  return ip;
}

}  // namespace

bool is_allowed_image_host(std::string_view host) {
  // A literal address is settled here by the public-address test alone; the name rules below never
  // see it.
  if (auto ip = download::parse_ip_address(host)) return download::is_public_ip_address(*ip);
  std::string_view name = without_trailing_dots(host);
  // A name without a dot can only be local. Since trailing dots are gone by now, "localhost." is
  // refused here and "printer.local." by the suffix test below.
  if (name.empty() || name.find('.') == name.npos) return false;
  if (name.ends_with(".localhost") || name.ends_with(".local") || name.ends_with(".home.arpa") ||
      name == "home.arpa")
    return false;
  return true;
}

bool is_allowed_image_url(std::string_view text) {
  if (text.size() > kMaxImageUrlBytes) return false;
  auto url = download::parse_url(text);
  if (!url || url->scheme() != "https" || url->has_credentials()) return false;
  // An explicit port passes only if it is 443.
  if (url->port() && *url->port() != 443) return false;
  return url->has_host() && is_allowed_image_host(url->host());
}

ImageResolver::ImageResolver(std::vector<std::string> test_answers)
    : test_answers_(std::move(test_answers)) {}

void ImageResolver::add_image_host(const download::Url& url) {
  if (!url.has_host()) return;
  std::lock_guard lock(mutex_);
  hosts_.insert(std::string(without_trailing_dots(url.host())));
}

Result<std::vector<download::IpAddress>> ImageResolver::resolve_public_image_host(
    std::string_view name) {
  // Trimmed the same way as in add_image_host, so "example.com." finds the entry "example.com".
  const std::string host(without_trailing_dots(name));
  bool image_host = false;
  {
    // The lock covers only the set lookup, so a slow system lookup below does not block
    // add_image_host.
    std::lock_guard lock(mutex_);
    // The client hands IPv6 literals over without their brackets.
    image_host = hosts_.contains(host) || hosts_.contains("[" + host + "]");
  }
  std::vector<download::IpAddress> addresses;
  bool answered = false;
  for (const auto& entry : test_answers_) {
    size_t eq = entry.find('=');
    if (eq == entry.npos || entry.substr(0, eq) != host) continue;
    // Set even when the list is empty or unreadable: "HOST=" then ends in the error below instead
    // of falling through to the system resolver.
    answered = true;
    std::string_view list = std::string_view(entry).substr(eq + 1);
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (auto ip = download::parse_ip_address(list.substr(0, comma))) addresses.push_back(*ip);
      list = comma == list.npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  if (!answered) {
    if (auto literal = download::parse_ip_address(host)) {
      addresses.push_back(*literal);
    } else {
      VANTOR_TRY(auto raw, platform::resolve_host_addresses(host));
      for (const auto& a : raw) addresses.push_back(to_ip(a));
    }
  }
  // A mixed answer is trimmed, not refused: with one private and one public address, the public
  // one remains. Test answers and literals pass through the same filter.
  if (image_host)
    std::erase_if(addresses, [](const auto& a) { return !download::is_public_ip_address(a); });
  if (addresses.empty())
    return fail(ErrorChain::of_kind(ErrorKind::Http, "No public address for image host"));
  return addresses;
}

// For example, /a/b/blob/main/x.png?raw=false&v=1 becomes /a/b/blob/main/x.png?v=1&raw=true. Fewer
// than five path segments means no file is named after "blob" and the ref, so the URL is returned
// unchanged.
download::Url rewrite_code_host_url(const download::Url& url) {
  const auto& segments = url.path_segments();
  if (url.host() != kCodeHost || url.has_opaque_path() || segments.size() < 5 ||
      segments[0].empty() || segments[1].empty() || segments[2] != "blob")
    return url;
  std::vector<std::pair<std::string, std::string>> pairs;
  if (url.query())
    for (auto& pair : download::parse_form(*url.query()))
      if (pair.first != "raw") pairs.push_back(std::move(pair));
  pairs.emplace_back("raw", "true");
  std::string text = fmt::format("{}://{}", url.scheme(), url.host());
  if (url.port()) text += fmt::format(":{}", *url.port());
  text += url.path() + "?" + download::serialize_form(pairs);
  if (url.fragment()) text += "#" + *url.fragment();
  auto rewritten = download::parse_url(text);
  // If the rebuilt text does not parse, the original URL is requested.
  return rewritten ? *rewritten : url;
}

Result<download::HttpResponse> fetch_preview_image(std::string_view text,
                                                   std::chrono::milliseconds connect_timeout,
                                                   std::chrono::milliseconds total_timeout,
                                                   const download::HttpTestOptions& test,
                                                   SharedCancelFlag cancel) {
  if (!is_allowed_image_url(text)) return fail("Image requests require a public HTTPS URL");
  VANTOR_TRY(download::Url parsed, download::parse_url(text));
  const download::Url url = rewrite_code_host_url(parsed);
  // Both callbacks hold a share of the resolver, so it lives as long as either of them does.
  auto resolver = std::make_shared<ImageResolver>(test.resolve);
  resolver->add_image_host(url);
  VANTOR_TRY(download::HttpClientBuilder builder, download::build_http_client());
  builder.https_only(true)
      .resolver(
          [resolver](std::string_view host) { return resolver->resolve_public_image_host(host); })
      .redirect_rule([resolver](const download::Url& target,
                                std::span<const download::Url> visited) -> Status {
        // A redirect target must pass the same URL check as the first address; it is not rewritten
        // for the code host.
        if (visited.size() >= kMaxChainAddresses || !is_allowed_image_url(target.href()))
          return fail(ErrorChain::of_kind(ErrorKind::Http, "Invalid image redirect"));
        // Added before the redirect is accepted, so that the lookup of the new host is already
        // filtered.
        resolver->add_image_host(target);
        return {};
      })
      .user_agent(std::string(download::kImagePreviewUserAgent))
      .connect_timeout(connect_timeout)
      .request_timeout(total_timeout)
      .attempt_deadline(total_timeout);
  VANTOR_TRY(auto client, builder.build(test));
  VANTOR_TRY(download::HttpResponse response, client->get(url.href(), std::move(cancel)));
  if (response.status() >= 400 && response.status() <= 599)
    return fail(ErrorChain::of_kind(
        ErrorKind::Http,
        fmt::format("HTTP status {}", download::http_status_text(response.status()))));
  return response;
}

}  // namespace vantor::game::image_http
