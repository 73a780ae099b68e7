/*
 * Pins down the texts an error chain yields and when its context messages get formatted. Chains
 * grow from the root outwards, either directly or through the helpers that add context to a result
 * or an optional, and are read back as the outermost message, as one joined text or as a report
 * with a list of causes. The last test covers bytes that are not valid UTF-8.
 */
#include "core/error_chain.h"

#include <gtest/gtest.h>

#include "core/error_report.h"

namespace vantor {
namespace {

TEST(ErrorChain, RenderingsOfChainsOfEveryDepth) {
  struct Case {
    std::vector<std::string> messages;  // root first
    std::string full, report;
  };
  // A lone cause is indented without a number. Two or more are numbered from 0, starting next to
  // the outermost message, and a cause's further lines align under its text: after "    1: " the
  // second line gets seven spaces.
  const Case cases[] = {
      {{"Operation cancelled"}, "Operation cancelled", "Operation cancelled"},
      {{"No such file or directory (os error 2)", "Cannot open /w.json"},
       "Cannot open /w.json: No such file or directory (os error 2)",
       "Cannot open /w.json\n\nCaused by:\n    No such file or directory (os error 2)"},
      {{"root", "middle", "outer"},
       "outer: middle: root",
       "outer\n\nCaused by:\n    0: middle\n    1: root"},
      {{"line one\nline two", "outer"},
       "outer: line one\nline two",
       "outer\n\nCaused by:\n    line one\n    line two"},
      {{"a\nb", "c", "outer\nmore"},
       "outer\nmore: c: a\nb",
       "outer\nmore\n\nCaused by:\n    0: c\n    1: a\n       b"},
  };
  for (const auto& c : cases) {
    ErrorChain e(c.messages.front());
    // The constructor took the root, so the loop starts at 1 and the last message added becomes
    // the short text.
    for (size_t i = 1; i < c.messages.size(); ++i) e.context(c.messages[i]);
    EXPECT_EQ(e.short_text(), c.messages.back());
    EXPECT_EQ(e.full_text(), c.full);
    EXPECT_EQ(e.report_text(), c.report);
    EXPECT_EQ(render_error_report(e), "Error: " + c.report + "\n");
  }
}

TEST(ErrorChain, OsErrorCarriesCodeAndSystemText) {
  auto e = ErrorChain::os(2);
  EXPECT_EQ(e.root(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.kind(), ErrorKind::Os);
  EXPECT_EQ(e.os_code(), 2);
}

TEST(ErrorChain, ContextOnResultsAndOptionals) {
  Result<int> ok = 5;
  EXPECT_EQ(*add_error_context(ok, "Never"), 5);

  Result<int> bad = fail_os(18);
  auto wrapped = add_formatted_error_context(bad, "Cannot replace workspace {}",
                                             std::filesystem::path("/c/workspace.json"));
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().short_text(), "Cannot replace workspace /c/workspace.json");
  EXPECT_EQ("Could not save launcher settings: " + wrapped.error().full_text(),
            "Could not save launcher settings: Cannot replace workspace /c/workspace.json: "
            "Invalid cross-device link (os error 18)");

  // An empty optional brings no error of its own, so the context becomes the root and all three
  // renderings agree.
  auto none = add_error_context(std::optional<int>(), "Missing thing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().short_text(), "Missing thing");
  EXPECT_EQ(none.error().full_text(), "Missing thing");
  EXPECT_EQ(none.error().report_text(), "Missing thing");

  auto formatted = add_formatted_error_context(std::optional<int>(),
                                               "Minecraft {} is not a supported release", "1.2");
  EXPECT_EQ(formatted.error().full_text(), "Minecraft 1.2 is not a supported release");
}

// Holds a pointer, so a copy of the argument still raises the test's own counter.
struct CountsFormatting {
  int* count;
};
}  // namespace
}  // namespace vantor

// A specialization has to be declared in a namespace that encloses fmt, so the vantor namespaces
// are closed before it and reopened after it.
template <>
struct fmt::formatter<vantor::CountsFormatting> : fmt::formatter<int> {
  auto format(const vantor::CountsFormatting& c, format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<int>::format(*c.count, ctx);
  }
};

namespace vantor {
namespace {
TEST(ErrorChain, SuccessFormatsNothing) {
  int count = 0;
  Result<int> ok = 1;
  (void)add_formatted_error_context(ok, "Read {}", CountsFormatting{&count});
  EXPECT_EQ(count, 0);
  Result<int> bad = fail("x");
  (void)add_formatted_error_context(bad, "Read {}", CountsFormatting{&count});
  EXPECT_EQ(count, 1);
}

TEST(ErrorChain, PathsWithInvalidBytesShowReplacementCharacter) {
  // The literal stops after \xff because a hex escape takes in every hex digit that follows, and
  // "b" is one.
  std::filesystem::path p(std::string("/tmp/a\xff") + "b");
  EXPECT_EQ(display_path(p), "/tmp/a\xEF\xBF\xBD" "b");
  // An unpaired surrogate encoded as UTF-8 (CESU style) is not valid UTF-8 either.
  EXPECT_EQ(lossy_utf8("x\xED\xA0\x80y"), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vantor
