#include "platform/curl_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantor::platform {
namespace {

// The network stack is mapped while any handle of any kind lives, and leaves with the last.
TEST(CurlLibrary, OpenWhileAnyHandleLivesAndClosedAfterTheLast) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_TRUE(curl_library_loaded());
  CURLM* multi = curl_multi_init();
  CURLSH* share = curl_share_init();
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(share, nullptr);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, share), CURLE_OK);

  // A share still used by a handle is not freed, so it still holds the library.
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_IN_USE);
  curl_easy_cleanup(easy);
  EXPECT_TRUE(curl_library_loaded());
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
  EXPECT_TRUE(curl_library_loaded());
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
  EXPECT_FALSE(curl_library_loaded());

  // Opened again, and set up again, for the next handle.
  easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
  curl_easy_cleanup(easy);
  EXPECT_FALSE(curl_library_loaded());

  // Lists are the program's own: making one does not open the library.
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(curl_slist_append(list, "X-Second: 2"), list);
  EXPECT_FALSE(curl_library_loaded());
  EXPECT_STREQ(list->data, "Accept: */*");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->data, "X-Second: 2");
  EXPECT_EQ(list->next->next, nullptr);
  curl_slist_free_all(list);
}

// What the library's own strings said stays readable after it is closed.
TEST(CurlLibrary, ErrorTextsAndVersionDetailsOutliveTheLibrary) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const std::string said_open = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(easy);
  ASSERT_FALSE(curl_library_loaded());

  const char* text = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  const char* other = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_FALSE(curl_library_loaded());
  EXPECT_EQ(text, said_open);
  EXPECT_NE(std::string(other), said_open);
  ASSERT_NE(info->version, nullptr);
  EXPECT_FALSE(std::string(info->version).empty());
  bool https = false;
  for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
    https = https || std::string(*protocol) == "https";
  EXPECT_TRUE(https);

  // Opening the library again leaves the copies handed out before as they were.
  easy = curl_easy_init();
  curl_easy_cleanup(easy);
  EXPECT_EQ(text, said_open);
  EXPECT_EQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), text);
}

// A name the system resolves from its hosts file to a loopback address, so libcurl resolves it
// on its resolver thread without asking any server; libcurl answers "localhost" and address
// literals itself. Plain "localhost" when the file has no such name.
std::string loopback_host_name() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(fields >> address) || !address.starts_with("127.")) continue;
    while (fields >> name)
      if (name != "localhost" && !name.ends_with(".localhost")) return name;
  }
  return "localhost";
}

// Threads that make, use and free handles at once, each transfer resolving a name on
// libcurl's resolver thread and refused at connect: the library is closed and reopened
// between them while others still work, and no call lands in a closed library.
TEST(CurlLibrary, HandlesMadeAndFreedOnManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  const std::string url = "http://" + loopback_host_name() + ":9/";
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures, &url] {
        for (int round = 0; round < kRounds; ++round) {
          CURLM* multi = curl_multi_init();
          CURL* easy = curl_easy_init();
          if (!multi || !easy) {
            ++failures;
            curl_easy_cleanup(easy);
            curl_multi_cleanup(multi);
            continue;
          }
          if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK ||
              curl_multi_add_handle(multi, easy) != CURLM_OK)
            ++failures;
          int running = 0;
          curl_multi_perform(multi, &running);
          // Every other round waits a little, so the handle is taken off both while its name
          // is being resolved and after.
          if (round % 2 == 1) {
            curl_multi_poll(multi, nullptr, 0, 5, nullptr);
            curl_multi_perform(multi, &running);
          }
          curl_multi_remove_handle(multi, easy);
          curl_easy_cleanup(easy);
          if (curl_multi_cleanup(multi) != CURLM_OK) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(curl_library_loaded());
}

}  // namespace
}  // namespace vantor::platform
