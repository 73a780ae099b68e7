#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "records/secret_string.h"

namespace vantor::game::download {

// An IPv4 or IPv6 address; an IPv4 address uses the first four bytes.
struct IpAddress {
  enum class Family : uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<uint8_t, 16> bytes{};

  static IpAddress v4(uint32_t value);
  static IpAddress v6(const std::array<uint16_t, 8>& pieces);
  bool is_v4() const { return family == Family::V4; }
  uint32_t v4_value() const;
  std::array<uint16_t, 8> v6_pieces() const;
  // Dotted decimal, or the compressed lower-case IPv6 form without brackets.
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Strict textual forms only: four dotted decimal numbers without leading zeros, or an IPv6
// address without brackets. The lenient IPv4 forms of URL hosts ("0x7f.1") are not accepted.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// False for loopback, private, link-local, shared, documentation, benchmarking, multicast
// and reserved ranges, and for IPv6 outside global unicast; an IPv4-mapped IPv6 address is
// judged as its IPv4 address.
bool is_public_ip_address(const IpAddress& address);

enum class HostKind : uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed absolute URL, following the WHATWG URL Standard: components are stored in their
// serialised (percent-encoded, lower-cased where the standard says so) form.
class Url {
 public:
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  bool has_host() const { return host_.has_value(); }
  // The host as the URL writes it (an IPv6 address in square brackets); empty without host.
  const std::string& host() const;
  std::optional<HostKind> host_kind() const { return host_kind_; }
  // The address of an IPv4 or IPv6 host.
  std::optional<IpAddress> host_address() const { return host_address_; }
  // The port written in the URL, unless it is the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The written port, else the scheme's default port (none for schemes without one).
  std::optional<uint16_t> port_or_default() const;
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path ("/a/b", or the opaque path).
  std::string path() const;
  // The segments of a hierarchical path; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_segments_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The whole URL, serialised.
  std::string href() const;
  // The same URL without user name and password.
  Url without_credentials() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }
  friend class UrlParser;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<HostKind> host_kind_;
  std::optional<IpAddress> host_address_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses text as a URL, relative to base when one is given. The error messages never
// repeat the input, which may carry credentials.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The URL as messages show it: the text without its user information, so a password written
// into an address never reaches an error text. Text that does not parse loses everything up
// to the last '@' of what would be its authority.
std::string url_for_display(std::string_view text);
// A proxy setting as it is shown: whatever its shape (a password holding '/', '?' or '#', no
// scheme, a text that does not parse at all), everything before the last '@' back to the
// scheme goes, since a proxy address has no path that could hold one.
std::string proxy_url_for_display(std::string_view text);

// application/x-www-form-urlencoded, as the URL Standard serialises it: a space becomes "+",
// every byte but ASCII letters, digits and "*-._" is percent-encoded.
std::string form_urlencode(std::string_view text);
// The same, appended to a secret (a form that carries a token or a password).
void append_form_urlencoded(records::SecretString& out, std::string_view text);
// Name/value pairs joined as "name=value&..." with form_urlencode.
std::string serialize_form(std::span<const std::pair<std::string, std::string>> pairs);
// The pairs of a query ("a=1&b"), "+" read as a space and percent escapes decoded.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
// One path segment: every byte that could end the segment or change its meaning ("/", "?",
// "#", "%", "\\" and the path set) is percent-encoded.
std::string encode_path_segment(std::string_view segment);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace vantor::game::download
