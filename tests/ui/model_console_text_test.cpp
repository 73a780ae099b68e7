/*
 * Checks console log text on its way to the screen: escape sequences are stripped and line ends
 * unified, each line is classified by its tag, and lines are grouped into entries that are
 * filtered by level, search and history. Fixed tables pin down chosen cases. Seeded random input
 * then compares the scanning code with slower statements of the same rules, two regular
 * expressions and build_reference. That reference borrows the classification and severity
 * functions from the code under test, so it checks grouping, search and cutting, while the tables
 * and patterns check classification. Byte size formatting is covered at the end.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ui/model/byte_size.h"
#include "ui/model/console_text.h"

namespace vantor::ui {
namespace {

// The word is the text between word_begin and word_end, the part of the line that decided its
// class. It is empty where no class is expected, so those two offsets must then be equal.
struct LineCase {
  std::string line;
  ConsoleLineClass expected;
  std::string word;
};

TEST(ConsoleText, ClassifiesLines) {
  const std::vector<LineCase> cases = {
      {"[12:00:01] [Render thread/WARN]: Missing sound", ConsoleLineClass::Warning, "WARN"},
      {"[12:00:01] [Worker-Main-5/FATAL]: crash", ConsoleLineClass::Error, "FATAL"},
      {"[ERROR] broken", ConsoleLineClass::Error, "ERROR"},
      {"[12:00:01] [main/INFO]: Loading", ConsoleLineClass::Info, "INFO"},
      {"[main/WARNING] old", ConsoleLineClass::Warning, "WARNING"},
      {"[a/b/DEBUG] nested thread name", ConsoleLineClass::TraceOrDebug, "DEBUG"},
      {"[main/NOTICE] hello", ConsoleLineClass::None, ""},
      // Brackets longer than sixteen bytes, slashes on both sides of the sixteenth.
      {"[12:00:01] [Netty Epoll Server IO #3/pool/WARN]: slow", ConsoleLineClass::Warning, "WARN"},
      {"[a thread name of more than sixteen/ERROR/x] no tag", ConsoleLineClass::None, ""},
      {"[a thread name of more than sixteen bytes/INFO", ConsoleLineClass::None, ""},
      {"[main/info] lower case", ConsoleLineClass::None, ""},
      {"Exception in thread \"main\" java.lang.Error", ConsoleLineClass::Error, "Exception"},
      {" Exception in thread \"main\"", ConsoleLineClass::None, ""},
      {"  error: could not compile", ConsoleLineClass::Error, "error"},
      {"warning[E0001]: unused", ConsoleLineClass::Warning, "warning"},
      {"error", ConsoleLineClass::None, ""},
      {"Error: something", ConsoleLineClass::None, ""},
      {"errors: 3", ConsoleLineClass::None, ""},
      {"", ConsoleLineClass::None, ""},
  };
  for (const auto& c : cases) {
    const ConsoleLineKind kind = classify_console_line(c.line);
    EXPECT_EQ(kind.line_class, c.expected) << c.line;
    // For "[ERROR] broken" the offsets are 1 and 6, which cut out "ERROR". The begin must lie
    // within the line even when nothing was found, because substr throws past the end.
    EXPECT_EQ(c.line.substr(kind.word_begin, kind.word_end - kind.word_begin), c.word) << c.line;
  }
}

// A carriage return with its newline becomes one newline, and a lone carriage return becomes one
// too, so "red\r\nnext\rover" ends up as three lines.
TEST(ConsoleText, CleaningRemovesControlSequencesAndCarriageReturns) {
  EXPECT_EQ(clean_console_text("\x1b[31m[ERROR]\x1b[0m red\r\nnext\rover\x1b[2K"),
            "[ERROR] red\nnext\nover");
  // The colour codes around a tag go before classification, so the line is an error.
  const std::string cleaned = clean_console_text("\x1b[1;31m[main/ERROR]\x1b[m boom\n");
  // The cleaned text ends in a newline but the result does not: lines are joined by newlines, not
  // ended by them.
  EXPECT_EQ(build_console_text(cleaned, "", kConsoleLevelErrors, 100), "[main/ERROR] boom");
  // An escape that is no complete sequence stays.
  EXPECT_EQ(clean_console_text("a\x1b"), "a\x1b");
}

// The console's own scans against the patterns they stand for, on lines made of the pieces
// that matter to them: tags, slashes, brackets, line breaks, escapes, non-ASCII bytes.
TEST(ConsoleText, ScansAgreeWithThePatterns) {
  // The optional prefix runs to a slash inside the same bracket, so in "[a/b/DEBUG]" it takes
  // "a/b/" and the capture is DEBUG. The closing bracket must follow the word directly, which
  // keeps "[WARNIN]" from counting as WARN.
  const RE2 tag(R"re(\[(?:[^\]\r\n]*/)?(TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL)\])re");
  // Parameter bytes, then intermediate bytes, then one final byte: in "\x1b[1;31m" the parameters
  // are "1;31" and the final byte is "m". A bare "\x1b[" has no final byte and does not match.
  const RE2 control("\x1b\\[[0-?]*[ -/]*[@-~]");
  const std::vector<std::string> pieces = {
      "[",     "]",      "/",    "WARN", "WARNING", "INFO", "ERROR", "FATAL",    "TRACE",
      "DEBUG", "WARNIN", "a",    " ",    "\r",      "\n",   "\r\n",  "\x1b",     "\x1b[",
      "0",     ";",      "1;31", "m",    "!",       "~",    "@",     "\xc3\xa9", "\xff"};
  // A fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    std::string line;
    for (int n = static_cast<int>(rng() % 14); n > 0; --n) line += pieces[rng() % pieces.size()];

    re2::StringPiece found;
    const ConsoleLineKind kind = classify_console_line(line);
    if (RE2::PartialMatch(line, tag, &found)) {
      // The capture points into the line's own buffer, so subtracting the pointers gives its
      // offset. The line must not change between the match and this check.
      EXPECT_EQ(kind.word_begin, static_cast<size_t>(found.data() - line.data())) << line;
      EXPECT_EQ(kind.word_end - kind.word_begin, found.size()) << line;
    } else {
      // No tag has to mean no class here only because the pieces cannot spell the untagged forms,
      // such as "Exception in thread" or a lower-case "error:". Adding such pieces would break
      // this expectation.
      EXPECT_EQ(kind.line_class, ConsoleLineClass::None) << line;
    }

    // Sequences go first, carriage returns second. In "\r\x1b[m\n" the removal brings "\r" and
    // "\n" together, and they count as one line break; the other order would give two. The removal
    // is a single pass, so a sequence formed only by removing another one stays.
    std::string stripped = line;
    RE2::GlobalReplace(&stripped, control, "");
    std::string expected;
    for (size_t k = 0; k < stripped.size(); ++k) {
      if (stripped[k] != '\r') {
        expected.push_back(stripped[k]);
        continue;
      }
      expected.push_back('\n');
      // Skips the newline of a "\r\n" pair, which the newline just written already stands for.
      if (k + 1 < stripped.size() && stripped[k + 1] == '\n') ++k;
    }
    EXPECT_EQ(clean_console_text(line), expected) << line;
  }
}

// One log with every kind of entry boundary; each row filters it differently.
const char* const kLog =
    "first line before any tag\n"
    "[10:00] [main/INFO]: Starting\n"
    "[10:01] [Render thread/WARN]: Slow frame\n"
    "   Compiling foo v0.1.0\n"
    "[10:02] [main/ERROR]: Exception caught\n"
    "\tat net.minecraft.Main.run(Main.java:10)\n"
    "\tat net.minecraft.Main.main(Main.java:2)\n"
    "\n"
    "[10:03] [main/INFO]: Recovered\n"
    "[main/NOTICE] custom\n"
    "continuation of notice\n"
    "    Finished release profile\n";

// The level is the lowest severity shown, and history is the largest number of lines, not entries.
// An expected text ending in a newline means that the last line shown is an empty one, like the
// blank line after the stack trace in kLog.
struct FilterCase {
  std::string name;
  std::string search;
  uint8_t level;
  uint64_t history;
  std::string expected;
};

TEST(ConsoleText, BuildsEntriesAndFilters) {
  const std::vector<FilterCase> cases = {
      {"errors keep their stack trace and hide the next info", "", kConsoleLevelErrors, 100,
       "[10:02] [main/ERROR]: Exception caught\n"
       "\tat net.minecraft.Main.run(Main.java:10)\n"
       "\tat net.minecraft.Main.main(Main.java:2)\n"},
      {"a build status line ends the warning's entry", "", kConsoleLevelWarnings, 100,
       "[10:01] [Render thread/WARN]: Slow frame\n"
       "[10:02] [main/ERROR]: Exception caught\n"
       "\tat net.minecraft.Main.run(Main.java:10)\n"
       "\tat net.minecraft.Main.main(Main.java:2)\n"},
      {"search ignores case and shows whole entries", "  exception ", kConsoleLevelAll, 100,
       "[10:02] [main/ERROR]: Exception caught\n"
       "\tat net.minecraft.Main.run(Main.java:10)\n"
       "\tat net.minecraft.Main.main(Main.java:2)\n"},
      {"a match in a continuation line shows its entry", "MAIN.JAVA:2", kConsoleLevelAll, 100,
       "[10:02] [main/ERROR]: Exception caught\n"
       "\tat net.minecraft.Main.run(Main.java:10)\n"
       "\tat net.minecraft.Main.main(Main.java:2)\n"},
      {"a bracket starts a normal entry", "continuation", kConsoleLevelAll, 100,
       "[main/NOTICE] custom\ncontinuation of notice"},
      {"lines before the first tag form an entry", "before any", kConsoleLevelAll, 100,
       "first line before any tag"},
      {"history keeps the newest lines", "", kConsoleLevelAll, 2,
       "continuation of notice\n    Finished release profile"},
      {"nothing matches", "absent", kConsoleLevelAll, 100, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_console_text(kLog, c.search, c.level, c.history), c.expected) << c.name;
}

TEST(ConsoleText, HistoryCutsTheOldestMatchingLines) {
  std::string log;
  for (int i = 0; i < 150; ++i) log += "[main/INFO] line " + std::to_string(i) + "\n";
  const std::string shown = build_console_text(log, "", kConsoleLevelAll, 100);
  EXPECT_TRUE(shown.starts_with("[main/INFO] line 50\n"));
  EXPECT_TRUE(shown.ends_with("[main/INFO] line 149"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 99);
  EXPECT_EQ(build_console_text("", "", kConsoleLevelAll, 100), "");
  EXPECT_EQ(build_console_text("a\r\nb\r\n", "", kConsoleLevelAll, 100), "a\nb");
}

// The grouping as it is defined: every line read from the start, each entry begun where
// a line starts one, the kept entries' lines taken from the end.
std::string build_reference(std::string_view text, std::string_view search, uint8_t level,
                            uint64_t history) {
  std::string needle(search);
  // For a search of white space only, this erases everything; the next line then gets npos + 1,
  // which is 0, and erases from the start of an empty string.
  needle.erase(0, needle.find_first_not_of(" \t"));
  needle.erase(needle.find_last_not_of(" \t") + 1);
  for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lines are views into the text passed in, so it must outlive the entries. The severity is
  // that of the line that began the entry, and one matching line marks the whole entry.
  struct Entry {
    std::vector<std::string_view> lines;
    uint8_t severity = 0;
    bool matched = false;
  };
  std::vector<Entry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text. A final newline adds no empty
    // line after it, since the position then equals the size and the loop stops.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // The carriage return goes only when a newline follows it. One at the very end of the text, or
    // inside a line, stays part of the line.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    pos = next;
    const ConsoleLineClass c = classify_console_line_class(line);
    const std::optional<uint8_t> previous =
        entries.empty() ? std::nullopt : std::optional(entries.back().severity);
    const uint8_t severity = console_entry_severity(line, c, previous);
    // The severity is asked again with 7 as the previous one: an answer of 7 means the line merely
    // inherits and continues the entry, any other means it sets its own and starts one. This needs
    // 7 to remain a value that no line gives itself.
    const bool starts = entries.empty() || c != ConsoleLineClass::None ||
                        console_entry_severity(line, c, uint8_t{7}) != 7;
    if (starts) entries.push_back({{}, severity, false});
    std::string lower(line);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The match is made line by line, so a needle cannot span two lines of an entry.
    if (lower.find(needle) != std::string::npos) entries.back().matched = true;
    entries.back().lines.push_back(line);
  }
  std::vector<std::string_view> kept;
  for (const Entry& e : entries)
    if (e.severity >= level && (needle.empty() || e.matched))
      kept.insert(kept.end(), e.lines.begin(), e.lines.end());
  // The comparison guards the unsigned subtraction against wrapping. A history of 0 puts the start
  // at the end, so nothing is shown. The cut counts lines and may fall inside an entry, leaving
  // its first line out.
  const size_t from = kept.size() > history ? kept.size() - history : 0;
  std::string out;
  for (size_t i = from; i < kept.size(); ++i) {
    if (i != from) out += '\n';
    out += kept[i];
  }
  return out;
}

// Random logs of the lines that matter to grouping, read every way the console reads them;
// among them what looks like the marks of warnings and errors without being one, and the less
// common marks that are.
TEST(ConsoleText, BuildingFromTheEndAgreesWithReadingEveryLine) {
  const std::vector<std::string> lines = {"[10:00] [main/INFO]: Starting",
                                          "[10:01] [Render thread/WARN]: Slow frame",
                                          "[main/ERROR]: Exception caught",
                                          "\tat net.minecraft.Main.run(Main.java:10)",
                                          "java.lang.IllegalStateException: boom",
                                          "   Compiling foo v0.1.0",
                                          "[main/NOTICE] custom",
                                          "continuation",
                                          "Exception in thread \"main\"",
                                          "  error: could not compile",
                                          "warning[E1]: unused",
                                          "",
                                          "[main/DEBUG] tick",
                                          "plain text with exception inside",
                                          "[x] ERROR] not a tag",
                                          "\tat Foo.bar(Foo.java:1) Error: not at the start",
                                          "Exceptional start",
                                          "[main/WARNING]: deprecated",
                                          "[FATAL] stop",
                                          "error[E2] first",
                                          "\t warning: indented",
                                          "Größe [main/WARN] ÄNDERN",
                                          "an exception\rwithin a line"};
  // Three of the five endings are plain newlines. A lone "\r" does not end a line, so what follows
  // is joined to it, unless that is the empty line ended by "\n", which makes a "\r\n" pair.
  const std::vector<std::string> ends = {"\n", "\n", "\n", "\r\n", "\r"};
  std::mt19937 rng(9);
  for (int round = 0; round < 400; ++round) {
    std::string log;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n)
      log += lines[rng() % lines.size()] + ends[rng() % ends.size()];
    // Taking the last character off a "\r\n" leaves an open line ending in "\r", which must be
    // kept.
    if (rng() % 3 == 0 && !log.empty()) log.pop_back();  // the last line left open
    // Each log is read in 3 × 5 × 4 = 60 ways. The searches are all ASCII because the reference
    // lowers single bytes and would not fold "Ä" to "ä".
    for (uint8_t level : {kConsoleLevelAll, kConsoleLevelWarnings, kConsoleLevelErrors})
      for (const char* search : {"", "exception", " MAIN ", "r]", "n\rw"})
        for (uint64_t history : {0, 1, 3, 1000}) {
          EXPECT_EQ(build_console_text(log, search, level, history),
                    build_reference(log, search, level, history))
              << "level " << int(level) << ", search \"" << search << "\", history " << history
              << ", log:\n"
              << log;
        }
  }
}

TEST(ConsoleText, NonAsciiSearchFoldsCase) {
  EXPECT_EQ(build_console_text("[main/INFO] Größe ÄNDERN\n[main/INFO] other", "änd",
                               kConsoleLevelAll, 10),
            "[main/INFO] Größe ÄNDERN");
}

// The search compares sixteen places at a time with a byte-wise tail; whatever the length
// of the line and wherever the needle sits, it finds what a lowered copy of the line has.
TEST(ConsoleText, SearchFindsTheNeedleAnywhereInTheLine) {
  for (const char* needle : {"e", "Ex", "exCEPtion", "java:10)", "a-long-needle-of-twenty"})
    for (size_t length = 0; length <= 56; ++length)
      for (size_t at = 0; at <= length; ++at) {
        std::string line(length, 'x');
        // Inserting and then cutting back to the length pushes the words off the end as the
        // position grows. With length 10 and position 5 the line is "xxxxxExCeP", so "Ex" is found
        // but "exCEPtion" is not.
        line.insert(at, "ExCePtIoN java:10) A-LONG-NEEDLE-OF-TWENTY").resize(length);
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string lowered_needle(needle);
        for (char& c : lowered_needle)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string expected = lower.find(lowered_needle) != std::string::npos ? line : "";
        EXPECT_EQ(build_console_text(line, needle, kConsoleLevelAll, 10), expected)
            << "\"" << needle << "\" in \"" << line << "\"";
      }
}

// The near misses differ from the searched character by 0x20 alone, as "[" (0x5B) and "{" (0x7B)
// do. The bytes c1 c5 d8 c9 would read "AEXI" with their top bit cleared, so a comparison that
// dropped that bit would wrongly find "aexi".
TEST(ConsoleText, SearchComparesOnlyLettersWithoutCase) {
  struct Case {
    const char* line;
    const char* search;
    bool shown;
  };
  const std::vector<Case> cases = {
      // Bytes that differ only in 0x20 but are not letters are different bytes.
      {"a {braced} word in a line of some length", "[", false},
      {"a [bracketed] word in a line of some length", "{", false},
      {"mail to user`host.example in a line of some length", "@", false},
      {"mail to user@host.example in a line of some length", "@", true},
      {"an  underscore_here in a line of some length", "\x7f", false},
      {"at net.minecraft.Main.run(Main.java:10) in a line", "MAIN.JAVA:10)", true},
      {"at the end of a line long enough to scan EXCEPTION", "exception", true},
      {"ExCePtIoN at the start of a line long enough to scan", "eXcEpTiOn", true},
      // Text that is not ASCII never matches an ASCII letter, nor breaks a match around it.
      {"Größe \xc3\x81 \xc5\x81 \xe2\x80\x94 NULLPOINTER exception", "pointer EXC", true},
      {"\xc1\xc5\xd8\xc9 bytes above the ASCII range, lone and invalid", "aexi", false},
      {"Größe ÄNDERN in a line of some length to scan", "größe änd", true},
      {"Größe ÄNDERN in a line of some length to scan", "GRÖSSE", false},
      // An empty search, or one of white space only, keeps every line.
      {"any line at all", "", true},
      {"any line at all", "  \t ", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_console_text(c.line, c.search, kConsoleLevelAll, 10), c.shown ? c.line : "")
        << "\"" << c.search << "\" in \"" << c.line << "\"";
}

// The unit follows from the exact count: 1,048,575 is one byte short of a MiB, so it stays in KiB
// and rounds up to 1024.0. GiB is the largest unit, so the biggest 64-bit value, about 2^64 /
// 2^30, shows as 2^34 GiB.
TEST(ByteSize, ChoosesTheUnitBeforeRounding) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1'048'575, "1024.0 KiB"},
      {2'097'152, "2.0 MiB"},
      {1'073'741'824, "1.0 GiB"},
      {UINT64_MAX, "17179869184.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace vantor::ui
