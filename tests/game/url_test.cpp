#include "game/download/url.h"

#include <gtest/gtest.h>

namespace vantor::game::download {
namespace {

struct HrefCase {
  const char* input;
  const char* href;
};

TEST(ParseUrl, SerialisesAsTheStandardDoes) {
  const HrefCase cases[] = {
      {"HTTPS://Example.COM/a/../b/./c?q=1#f", "https://example.com/b/c?q=1#f"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0443/x", "https://example.com/x"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"  https://example.com/\t a\nb  ", "https://example.com/%20ab"},
      {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://example.com/a b/{c}?d e#f g", "https://example.com/a%20b/%7Bc%7D?d%20e#f%20g"},
      {"https://example.com/?'x'", "https://example.com/?%27x%27"},
      // Every character of each percent-encode set, and a few just outside it.
      {"https://h/ \"<>`{}^|\x01\xC3\xA9", "https://h/%20%22%3C%3E%60%7B%7D^|%01%C3%A9"},
      {"https://h/? \"<>'`\x01{}", "https://h/?%20%22%3C%3E%27`%01{}"},
      {"foo://h/? \"<>'`", "foo://h/?%20%22%3C%3E'`"},
      {"https://h/# \"<>`'\x01{}", "https://h/#%20%22%3C%3E%60'%01{}"},
      {"https://u `{}^|;=:p[@h/", "https://u%20%60%7B%7D%5E%7C%3B%3D:p%5B@h/"},
      {"foo://h/a\\b", "foo://h/a\\b"},
      {"foo://example.com/?'x'", "foo://example.com/?'x'"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/%2e%2E/x/.%2e/y", "https://example.com/y"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://example.com./", "https://example.com./"},
      {"file:///C:/dir/file", "file:///C:/dir/file"},
      {"file://localhost/etc/x", "file:///etc/x"},
      {"foo://Host/Path", "foo://Host/Path"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"localhost:8080", "localhost:8080"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ParseUrl, GivesTheComponents) {
  auto url = parse_url("https://user:secret@Example.com:8443/a/b%20c?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->host_kind(), HostKind::Domain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b%20c");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "b%20c"}));
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");

  auto ip = parse_url("https://[::1]/");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->host(), "[::1]");
  EXPECT_EQ(ip->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(ip->port_or_default(), 443);
  ASSERT_TRUE(ip->host_address());
  EXPECT_EQ(ip->host_address()->text(), "::1");

  auto opaque = parse_url("proxy.example:8080");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme(), "proxy.example");
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->path(), "8080");
}

TEST(ParseUrl, ResolvesAgainstABase) {
  auto base = parse_url("https://a.example/x/y?z#w");
  ASSERT_TRUE(base);
  const HrefCase cases[] = {
      {"../q", "https://a.example/q"},
      {"q", "https://a.example/x/q"},
      {"/abs", "https://a.example/abs"},
      {"//b.example/p", "https://b.example/p"},
      {"?n", "https://a.example/x/y?n"},
      {"#f", "https://a.example/x/y?z#f"},
      {"", "https://a.example/x/y?z"},
      {"https:rel", "https://a.example/x/rel"},
      {"http://c.example/", "http://c.example/"},
      {"\\\\d.example\\e", "https://d.example/e"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input, &*base);
    ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ParseUrl, RefusesWithMessagesThatNeverQuoteTheInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8080", "relative URL without a base"},
      {"/only/a/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://secret@/", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:12x/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://[::1.2.3.04]/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"https://xn--a.example/", "invalid international domain name"},
  };
  for (const auto& [input, message] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url) << input << " gave " << url->href();
    EXPECT_EQ(url.error().full_text(), message) << input;
  }
}

TEST(IpAddress, ParsesOnlyStrictTextForms) {
  const std::pair<const char*, const char*> accepted[] = {
      {"8.8.8.8", "8.8.8.8"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
  };
  for (const auto& [text, canonical] : accepted) {
    auto ip = parse_ip_address(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(ip->text(), canonical);
  }
  for (const char* text : {"1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "0x7f.0.0.1", "[::1]",
                           "1::2::3", "example.com", ""})
    EXPECT_FALSE(parse_ip_address(text)) << text;
}

TEST(IpAddress, TellsPublicAddresses) {
  for (const char* text : {"127.0.0.1",
                           "10.1.2.3",
                           "100.64.0.1",
                           "169.254.1.1",
                           "172.16.0.1",
                           "192.168.1.1",
                           "198.18.0.1",
                           "224.0.0.1",
                           "255.255.255.255",
                           "0.1.2.3",
                           "192.0.0.8",
                           "192.0.2.1",
                           "198.51.100.7",
                           "203.0.113.9",
                           "::1",
                           "fe80::1",
                           "fc00::1",
                           "2001:db8::1",
                           "2002::1",
                           "3fff::1",
                           "2001:1ff::1",
                           "::ffff:192.168.0.1",
                           "::"})
    EXPECT_FALSE(is_public_ip_address(*parse_ip_address(text))) << text;
  for (const char* text :
       {"100.128.0.1", "172.32.0.1", "8.8.8.8", "2606:4700::1", "2001:200::1", "::ffff:8.8.8.8"})
    EXPECT_TRUE(is_public_ip_address(*parse_ip_address(text))) << text;
}

}  // namespace
}  // namespace vantor::game::download
