#include "norvale_transport/relay_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::norvale_transport {
namespace {

TEST(RelayUrl, AcceptsSecureRelayUrlsInTheirNormalForm) {
  const std::string longest = "wss://h.example/" + std::string(kMaxRelayUrlBytes - 16, 'a');
  struct Case {
    std::string text, normal;
  };
  const Case cases[] = {
      {"wss://relay.example.net/friends/v1", "wss://relay.example.net/friends/v1"},
      {"wss://RELAY.Example.NET:443", "wss://relay.example.net/"},
      {"WSS://relay.example.net:8443/x", "wss://relay.example.net:8443/x"},
      {"wss://127.0.0.1:9/", "wss://127.0.0.1:9/"},
      {longest, longest},
  };
  for (const Case& c : cases) {
    auto normal = check_relay_url(c.text);
    ASSERT_TRUE(normal) << c.text << ": " << normal.error().full_text();
    EXPECT_EQ(*normal, c.normal);
  }
}

TEST(RelayUrl, RefusesEverythingElseWithTheRelayMessage) {
  const std::string too_long = "wss://h.example/" + std::string(kMaxRelayUrlBytes - 15, 'a');
  const std::string cases[] = {
      "ws://relay.example.net/",
      "https://relay.example.net/",
      "wss://user@relay.example.net/",
      "wss://user:secret@relay.example.net/",
      "wss://:secret@relay.example.net/",
      "wss://relay.example.net/?room=1",
      "wss://relay.example.net/?",
      "wss://relay.example.net/#top",
      "wss://relay.example.net/\r",
      " wss://relay.example.net/",
      "wss://relay.example.net/a\tb",
      "wss://relay.example.net/a\xC2\xA0"
      "b",  // no-break space
      too_long,
  };
  for (const std::string& text : cases) {
    auto normal = check_relay_url(text);
    ASSERT_FALSE(normal) << text;
    EXPECT_EQ(normal.error().full_text(), kRelayUrlRefused) << text;
  }
}

TEST(RelayUrl, TextThatIsNoUrlGivesTheParsersError) {
  auto normal = check_relay_url("relay.example.net");
  ASSERT_FALSE(normal);
  EXPECT_NE(normal.error().full_text(), kRelayUrlRefused);
}

}  // namespace
}  // namespace vantor::norvale_transport
