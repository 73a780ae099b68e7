#include "ui/model/console_text.h"

#include <re2/re2.h>
#include <string.h>  // memrchr

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/text.h"

namespace vantor::ui {

namespace {

// A bracketed level, optionally after a thread name and a slash: [Render thread/INFO], [WARN].
const RE2& level_tag_pattern() {
  static const RE2 pattern(
      R"re(\[(?:[^\]\r\n]*/)?(TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL)\])re");
  return pattern;
}

// Colour and cursor codes: ESC, "[", parameter bytes, intermediate bytes, one final byte.
// Its length at `pos`, or 0 when none starts there. The three byte classes do not overlap, so
// one greedy pass finds exactly what the pattern "\x1b\[[0-?]*[ -/]*[@-~]" finds.
size_t control_sequence_length(std::string_view text, size_t pos) {
  auto byte_at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t i = pos + 1;
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  while (i < text.size() && byte_at(i) >= 0x30 && byte_at(i) <= 0x3F) ++i;
  while (i < text.size() && byte_at(i) >= 0x20 && byte_at(i) <= 0x2F) ++i;
  if (i >= text.size() || byte_at(i) < 0x40 || byte_at(i) > 0x7E) return 0;
  return i + 1 - pos;
}

constexpr std::array<std::string_view, 7> kLevelWords = {"TRACE",   "DEBUG", "INFO", "WARN",
                                                         "WARNING", "ERROR", "FATAL"};

// The level word at `pos` closed by "]", or an empty view.
std::string_view level_word_at(std::string_view line, size_t pos) {
  // The first byte tells the words apart but the two warnings: most are never compared.
  if (pos >= line.size()) return {};
  for (std::string_view word : kLevelWords) {
    if (word.front() != line[pos]) continue;
    if (line.size() - pos > word.size() && line.compare(pos, word.size(), word) == 0 &&
        line[pos + word.size()] == ']')
      return line.substr(pos, word.size());
  }
  return {};
}

// What level_tag_pattern finds in an ASCII line, in one pass: the pattern prefers, for the
// first "[", the thread form with the last "/" before the next "]" or line break, then the
// bare form; every "[" up to that "]" shares the same stretch, so only their bare forms are
// left to try. The console classifies every line of a log that may be megabytes long, and
// this costs a fraction of a regular-expression match with a capture.
// The first "]" or line break at or after `pos`, or the line's size; `last_slash` gets the last
// "/" before it, or npos. Sixteen bytes at a time where the line has them: the console looks at
// the brackets of every line of a log that may be megabytes long.
size_t bracket_end(std::string_view line, size_t pos, size_t& last_slash) {
  last_slash = std::string_view::npos;
#ifdef __SSE2__
  const auto* p = line.data();
  const __m128i close = _mm_set1_epi8(']'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i slash = _mm_set1_epi8('/');
  for (; pos + 16 <= line.size(); pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf))));
    auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
    // Only the slashes before the stop count.
    if (stops != 0) slashes &= (stops & (0u - stops)) - 1;
    if (slashes != 0) last_slash = pos + 31 - static_cast<size_t>(__builtin_clz(slashes));
    if (stops != 0) return pos + static_cast<size_t>(__builtin_ctz(stops));
  }
#endif
  for (; pos < line.size() && line[pos] != ']' && line[pos] != '\r' && line[pos] != '\n'; ++pos)
    if (line[pos] == '/') last_slash = pos;
  return pos;
}

std::string_view find_level_tag_ascii(std::string_view line) {
  constexpr size_t npos = std::string_view::npos;
  size_t pos = line.find('[');
  while (pos != npos) {
    size_t last_slash = npos;
    const size_t end = bracket_end(line, pos + 1, last_slash);
    if (last_slash != npos) {
      for (size_t slash = last_slash + 1; slash-- > pos + 1;) {
        if (line[slash] != '/') continue;
        if (std::string_view word = level_word_at(line, slash + 1); !word.empty()) return word;
      }
    }
    for (size_t open = pos; open < end; open = line.find('[', open + 1)) {
      if (std::string_view word = level_word_at(line, open + 1); !word.empty()) return word;
    }
    pos = end < line.size() ? line.find('[', end) : npos;
  }
  return {};
}

std::string_view without_leading_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// Words that start a message of their own when a line begins with them: "error:" and
// "warning[E0001]" from compilers, but not the bare word.
bool starts_with_tagged_word(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.starts_with(word) &&
         (text[word.size()] == ':' || text[word.size()] == '[');
}

constexpr std::array<std::string_view, 9> kBuildStatusPrefixes = {
    "Compiling ", "Checking ", "Downloaded ", "Downloading ", "Finished ",
    "Running ",   "Updating ", "Fresh ",      "Blocking "};

uint8_t severity_of(ConsoleLineClass c) {
  switch (c) {
    case ConsoleLineClass::Warning:
      return 1;
    case ConsoleLineClass::Error:
      return 2;
    default:
      return 0;
  }
}

bool starts_console_entry(std::string_view line, ConsoleLineClass line_class, bool first) {
  if (line_class != ConsoleLineClass::None || first || line.starts_with('[')) return true;
  const std::string_view rest = without_leading_white_space(line);
  return std::any_of(kBuildStatusPrefixes.begin(), kBuildStatusPrefixes.end(),
                     [&](std::string_view p) { return rest.starts_with(p); });
}

// Eight bytes at a time: every line of the log is checked.
bool is_ascii(std::string_view text) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    bits |= word;
  }
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080ull) == 0;
}

// Whether the line contains the (already lower-case) needle, ignoring case. ASCII needles are
// compared byte by byte; others go through a case-folding literal pattern.
class NeedleMatcher {
 public:
  explicit NeedleMatcher(std::string needle) : needle_(std::move(needle)) {
    if (!is_ascii(needle_)) {
      RE2::Options options;
      options.set_literal(true);
      options.set_case_sensitive(false);
      options.set_log_errors(false);
      folded_ = std::make_unique<RE2>(needle_, options);
      return;
    }
    // A lower-case letter stands for both of its cases, which differ only in 0x20: the byte
    // with 0x20 set equals it exactly then. Any other byte of the needle (never an upper-case
    // letter, the needle being lowered) stands for itself alone.
    bytes_.reserve(needle_.size());
    for (char c : needle_) {
      const auto b = static_cast<unsigned char>(c);
      bytes_.push_back({b >= 'a' && b <= 'z' ? uint8_t{0x20} : uint8_t{0}, b});
    }
  }
  bool empty() const { return needle_.empty(); }
  bool matches(std::string_view line) const {
    if (folded_) return RE2::PartialMatch(line, *folded_);
    const size_t n = bytes_.size();
    if (n == 0) return true;
    if (line.size() < n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const size_t last = line.size() - n;  // the last place the needle can start
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen places at a time: those whose first and last bytes both fit the needle's are
    // compared in full. Every load stays inside the line.
    const FoldedByte first = bytes_.front(), end = bytes_.back();
    const __m128i first_set = _mm_set1_epi8(static_cast<char>(first.set));
    const __m128i first_value = _mm_set1_epi8(static_cast<char>(first.value));
    const __m128i end_set = _mm_set1_epi8(static_cast<char>(end.set));
    const __m128i end_value = _mm_set1_epi8(static_cast<char>(end.value));
    auto any_at = [&](size_t from) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + n - 1));
      auto candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_set), first_value),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, end_set), end_value))));
      for (; candidates != 0; candidates &= candidates - 1)
        if (equal_at(p + from + static_cast<size_t>(__builtin_ctz(candidates)))) return true;
      return false;
    };
    if (last + 1 >= 16) {
      for (; i + 16 <= last + 1; i += 16)
        if (any_at(i)) return true;
      // The places left, fewer than sixteen, in one block that ends at the last place: the
      // places it shares with the block before were already found wanting.
      return i <= last && any_at(last + 1 - 16);
    }
#endif
    for (; i <= last; ++i)
      if (equal_at(p + i)) return true;
    return false;
  }

 private:
  // A line byte b fits when (b | set) == value.
  struct FoldedByte {
    uint8_t set;
    uint8_t value;
  };
  bool equal_at(const unsigned char* at) const {
    for (size_t j = 0; j < bytes_.size(); ++j)
      if ((at[j] | bytes_[j].set) != bytes_[j].value) return false;
    return true;
  }

  std::string needle_;
  std::vector<FoldedByte> bytes_;
  std::unique_ptr<RE2> folded_;
};

std::string lower_needle(std::string_view search) {
  std::string needle(trim_white_space(search));
  for (char& c : needle) c = ascii_lower(c);
  return needle;
}

}  // namespace

std::string clean_console_text(std::string_view text) {
  std::string out(text);
  clean_console_text_in_place(out);
  return out;
}

void clean_console_text_in_place(std::string& text) {
  // What is kept goes to `out`, which never passes `pos`: every step writes at most what it
  // has read, so the bytes from `pos` on are still the original ones.
  char* const data = text.data();
  const size_t size = text.size();
  size_t out = 0;
  // The next ESC and CR at or after `pos`, found with memchr and kept until passed.
  constexpr size_t kUnknown = std::string_view::npos;
  size_t next_escape = kUnknown, next_return = kUnknown;
  auto next_of = [&](char c, size_t& cached, size_t pos) {
    if (cached == kUnknown || cached < pos) {
      const void* found = std::memchr(data + pos, c, size - pos);
      cached = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
    }
    return cached;
  };
  // A "\n" right after a "\r" (with only removed sequences between them) ends the same line.
  bool after_return = false;
  size_t pos = 0;
  while (pos < size) {
    const size_t next =
        std::min(next_of('\x1b', next_escape, pos), next_of('\r', next_return, pos));
    if (next > pos) {
      const size_t start = after_return && data[pos] == '\n' ? pos + 1 : pos;
      after_return = false;
      if (out != start) std::memmove(data + out, data + start, next - start);
      out += next - start;
      pos = next;
      if (pos == size) break;
    }
    if (data[pos] == '\r') {
      data[out++] = '\n';
      after_return = true;
      ++pos;
    } else if (const size_t length = control_sequence_length(text, pos); length > 0) {
      pos += length;
    } else {
      data[out++] = data[pos];
      after_return = false;
      ++pos;
    }
  }
  text.resize(out);
}

ConsoleLineKind classify_console_line(std::string_view line) {
  if (line.find('[') != std::string_view::npos) {
    // Text that is not ASCII goes through the pattern, whose classes are read as UTF-8.
    std::string_view word;
    if (is_ascii(line)) {
      word = find_level_tag_ascii(line);
    } else if (re2::StringPiece found; RE2::PartialMatch(line, level_tag_pattern(), &found)) {
      word = std::string_view(found.data(), found.size());
    }
    if (!word.empty()) {
      ConsoleLineKind kind;
      kind.word_begin = static_cast<size_t>(word.data() - line.data());
      kind.word_end = kind.word_begin + word.size();
      if (word == "WARN" || word == "WARNING") {
        kind.line_class = ConsoleLineClass::Warning;
      } else if (word == "ERROR" || word == "FATAL") {
        kind.line_class = ConsoleLineClass::Error;
      } else if (word == "TRACE" || word == "DEBUG") {
        kind.line_class = ConsoleLineClass::TraceOrDebug;
      } else {
        kind.line_class = ConsoleLineClass::Info;
      }
      return kind;
    }
  }
  if (line.starts_with("Exception in thread")) return {ConsoleLineClass::Error, 0, 9};
  const std::string_view rest = without_leading_white_space(line);
  const size_t offset = line.size() - rest.size();
  if (starts_with_tagged_word(rest, "error")) return {ConsoleLineClass::Error, offset, offset + 5};
  if (starts_with_tagged_word(rest, "warning"))
    return {ConsoleLineClass::Warning, offset, offset + 7};
  return {};
}

ConsoleLineClass classify_console_line_class(std::string_view line) {
  return classify_console_line(line).line_class;
}

uint8_t console_entry_severity(std::string_view line, ConsoleLineClass line_class,
                               std::optional<uint8_t> previous) {
  if (starts_console_entry(line, line_class, !previous)) return severity_of(line_class);
  return *previous;
}

std::string build_console_text(std::string_view text, std::string_view search, uint8_t level,
                               uint64_t history) {
  const NeedleMatcher needle(lower_needle(search));

  // The lines are walked from the end: an entry is complete once its first line is reached
  // (whether a line starts one depends on that line alone), and the walk stops as soon as the
  // history is full, so a long log costs only the part that is shown.
  // Runs of shown lines that follow each other in the text, newest first: a line and the one
  // after it, one "\n" apart, are one stretch of the text already joined as the output joins
  // them, so a log shown whole is one copy.
  std::vector<std::string_view> shown;
  std::vector<std::string_view> entry;  // the entry being gathered, newest line first
  uint64_t remaining = history;
  size_t bytes = 0;
  constexpr size_t npos = std::string_view::npos;
  // A final "\n" ends the last line; it starts none.
  size_t line_end = text.ends_with('\n') ? text.size() - 1 : text.size();
  bool more = !text.empty();
  while (more && remaining > 0) {
    const void* found = line_end == 0 ? nullptr : ::memrchr(text.data(), '\n', line_end);
    const size_t newline =
        found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : npos;
    const size_t line_begin = newline == npos ? 0 : newline + 1;
    std::string_view line = text.substr(line_begin, line_end - line_begin);
    if (line_end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    const bool first = line_begin == 0;
    more = !first;
    if (more) line_end = newline;

    entry.push_back(line);
    // With every level kept, a line opening with "[" starts an entry whatever its class, and
    // its class decides nothing: most lines of a game log are spared the classifying.
    const ConsoleLineClass line_class = level == kConsoleLevelAll && line.starts_with('[')
                                            ? ConsoleLineClass::None
                                            : classify_console_line_class(line);
    if (!starts_console_entry(line, line_class, first)) continue;
    // Only entries the level keeps are worth searching.
    bool keep = severity_of(line_class) >= level;
    if (keep && !needle.empty())
      keep = std::any_of(entry.begin(), entry.end(),
                         [&](std::string_view l) { return needle.matches(l); });
    if (keep) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(entry.size(), remaining));
      for (size_t i = 0; i < take; ++i) {
        const std::string_view line_taken = entry[i];
        bytes += line_taken.size() + 1;
        if (!shown.empty() && line_taken.data() + line_taken.size() + 1 == shown.back().data() &&
            line_taken.data()[line_taken.size()] == '\n') {
          shown.back() =
              std::string_view(line_taken.data(), line_taken.size() + 1 + shown.back().size());
        } else {
          shown.push_back(line_taken);
        }
      }
      remaining -= take;
    }
    entry.clear();
  }

  std::string out;
  out.reserve(bytes);
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it != shown.rbegin()) out.push_back('\n');
    out.append(*it);
  }
  return out;
}

}  // namespace vantor::ui
