// The session log's token filter and the hand-over of the session on standard input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "game/service/output_capture.h"
#include "game/service/session_handover.h"

namespace vantor::game::service {
namespace {

// The feed of an empty string at the end marks the end of the output and returns what the filter
// was still holding back.
std::string filtered(std::string_view token, std::vector<std::string> reads) {
  SessionTokenFilter filter{records::SecretString(token)};
  std::string out;
  for (const std::string& read : reads) out += filter.feed(read);
  return out + filter.feed({});
}

TEST(SessionTokenFilter, HidesEveryTokenHoweverTheReadsCutIt) {
  struct Case {
    std::vector<std::string> reads;
    std::string written;
  };
  // In the last case the first "ab" looks like a token start until an "a" follows where "c" is
  // due. The search must resume at that "a", which writes "ab" and hides the rest. The case with a
  // line end inside the letters is not a token.
  const Case cases[] = {
      {{"x abcdef y\n"}, "x [session hidden] y\n"},
      {{"x abc", "def y\n"}, "x [session hidden] y\n"},
      {{"a", "b", "c", "d", "e", "f\n"}, "[session hidden]\n"},
      {{"abcdefabcdef\n"}, "[session hidden][session hidden]\n"},
      {{"abcdef", "abcdef"}, "[session hidden][session hidden]"},
      {{"tail abc", "def"}, "tail [session hidden]"},
      {{"abcxyz\n", "abcde\n"}, "abcxyz\nabcde\n"},
      {{"abc\n", "def\n"}, "abc\ndef\n"},
      {{"ababcdef\n"}, "ab[session hidden]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered("abcdef", c.reads), c.written) << c.reads[0];
  // An empty token hides nothing and delays no text for good.
  EXPECT_EQ(filtered("", {"abc", "def"}), "abcdef");
}

TEST(SessionTokenFilter, HoldsBackNoMoreThanAPossibleTokenStart) {
  SessionTokenFilter filter{records::SecretString(std::string_view("abcdef"))};
  // The token has six bytes, so the last five read could be the start of one and are held back.
  EXPECT_EQ(filter.feed(std::string(100000, 'x')).size(), 100000u - 5);
  // The five held bytes come out together with the 16 up to and including the line end. Only "ab"
  // stays behind, because no token runs across a line end.
  EXPECT_EQ(filter.feed("no line end yet\nab").size(), 5u + 16);
  EXPECT_EQ(filter.feed({}), "ab");
}

TEST(SessionTokenFilter, HoldsWhatItKeepsBackInOnePlace) {
  // A buffer that grew would leave the start of a token behind in freed memory.
  const std::string token = "vantor_local_" + std::string(48, '7');
  SessionTokenFilter filter{records::SecretString(token)};
  // Taken before the first feed, so the buffer must have its full size from construction on.
  const char* storage = filter.pending_storage();
  // The token has 61 bytes and is cut after 20. Both reads come to exactly kReadBlockBytes: the
  // block plus 20, then the other 41 plus the filling.
  const std::string block(kReadBlockBytes - 20, 'x');
  std::string written;
  for (int i = 0; i < 4; ++i) {
    written += filter.feed(block + token.substr(0, 20));
    written += filter.feed(token.substr(20) + std::string(kReadBlockBytes - 41, 'y'));
    EXPECT_EQ(filter.pending_storage(), storage) << i;
  }
  written += filter.feed({});
  EXPECT_EQ(written.find(token), std::string::npos);
  EXPECT_NE(written.find("[session hidden]"), std::string::npos);
}

TEST(SessionHandOver, TheFrameIsTheBigEndianLengthThenThePayloadThenTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // 300 is 0x012c, which needs two length bytes and so shows their order. The whole frame of 304
  // bytes fits into the pipe's buffer, so no second thread has to read meanwhile.
  const std::string payload(300, 'p');
  // The descriptor is handed over and must be closed by the call, otherwise the read loop below
  // would never see the end.
  ASSERT_TRUE(hand_over_framed_session(payload, platform::UniqueFd(fds[1])));
  std::string received;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, size_t(n));
  ::close(fds[0]);
  ASSERT_EQ(received.size(), 304u);
  // The explicit length is needed because the expected bytes begin with zeros.
  EXPECT_EQ(received.substr(0, 4), std::string("\x00\x00\x01\x2c", 4));
  EXPECT_EQ(received.substr(4), payload);
}

TEST(SessionHandOver, AReaderThatIsGoneIsAnErrorNotASignal) {
  // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process. Both
  // ways of handing over must turn that into an EPIPE error.
  for (bool framed : {true, false}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    Status handed = framed ? hand_over_framed_session("token", platform::UniqueFd(fds[1]))
                           : hand_over_session_bytes("{}", platform::UniqueFd(fds[1]));
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().os_code(), EPIPE);
  }
}

TEST(SessionLogHeader, LinesAreWrittenAsTheConsoleReadsThem) {
  // This header ends with a blank line and the Norvale one does not. The play tests count log
  // lines by this layout.
  EXPECT_EQ(minecraft_header("1.21.1", 21, "Steve", "/opt/java/bin/java"),
            "[Vantor] Minecraft 1.21.1 \u00b7 Java 21\n[Vantor] Lumwing player: Steve\n"
            "[Vantor] Runtime: /opt/java/bin/java\n\n");
  EXPECT_EQ(norvale_header("Steve", "/opt/norvale/bin/norvale"),
            "[Vantor] Norvale \u00b7 Lumwing player: Steve\n[Vantor] Runtime: /opt/norvale/bin/norvale\n");
  EXPECT_EQ(loader_line("Vanilla", ""), "[Vantor] Loader: Vanilla \n");
}

}  // namespace
}  // namespace vantor::game::service
