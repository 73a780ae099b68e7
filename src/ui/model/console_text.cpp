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
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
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
    // An ASCII byte is its own character: white space when a tab to a carriage return or a
    // space, as is_white_space says. Most lines start so.
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      if ((byte >= 0x09 && byte <= 0x0D) || byte == 0x20) {
        ++pos;
        continue;
      }
      break;
    }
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
  // Whether a search over a whole text finds exactly the lines whose search finds the needle:
  // a needle of ASCII bytes without a line break never spans two lines nor takes the "\r"
  // a line loses before its "\n".
  bool searches_whole_text() const {
    return !folded_ && !bytes_.empty() && needle_.find_first_of("\r\n") == std::string::npos;
  }
  // Where the last place the needle fits in text[0, end) starts, or npos; for a needle that
  // searches_whole_text(). Sixteen places at a time, as matches() goes.
  size_t last_before(std::string_view text, size_t end) const {
    constexpr size_t npos = std::string_view::npos;
    const size_t n = bytes_.size();
    if (end < n) return npos;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t last = end - n;  // the last place left to look at
#ifdef __SSE2__
    const Probes probes(bytes_);
    while (last >= 15) {
      const size_t from = last - 15;
      for (unsigned found = probes.candidates(p + from, n); found != 0;) {
        const unsigned bit = 31 - static_cast<unsigned>(__builtin_clz(found));
        if (equal_at(p + from + bit)) return from + bit;
        found &= ~(1u << bit);
      }
      if (from == 0) return npos;
      last = from - 1;
    }
#endif
    for (size_t i = last + 1; i-- > 0;)
      if (equal_at(p + i)) return i;
    return npos;
  }
#if defined(__x86_64__) && defined(__SSE2__)
  // The same, thirty-two places at a time on a processor with AVX2; the places left below
  // the last whole block go the sixteen-byte way.
  __attribute__((target("avx2"))) size_t last_before_avx2(std::string_view text, size_t end) const {
    constexpr size_t npos = std::string_view::npos;
    const size_t n = bytes_.size();
    if (end < n) return npos;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t second = n > 1 ? 1 : 0;
    // A byte fits when (byte | set) == value; the needle's first, second and last bytes.
    const __m256i set[3] = {_mm256_set1_epi8(static_cast<char>(bytes_.front().set)),
                            _mm256_set1_epi8(static_cast<char>(bytes_[second].set)),
                            _mm256_set1_epi8(static_cast<char>(bytes_.back().set))};
    const __m256i value[3] = {_mm256_set1_epi8(static_cast<char>(bytes_.front().value)),
                              _mm256_set1_epi8(static_cast<char>(bytes_[second].value)),
                              _mm256_set1_epi8(static_cast<char>(bytes_.back().value))};
    size_t last = end - n;
    while (last >= 31) {
      const size_t from = last - 31;
      const auto* at = p + from;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + n - 1));
      const __m256i fit_a = _mm256_cmpeq_epi8(_mm256_or_si256(a, set[0]), value[0]);
      const __m256i fit_b = _mm256_cmpeq_epi8(_mm256_or_si256(b, set[1]), value[1]);
      const __m256i fit_c = _mm256_cmpeq_epi8(_mm256_or_si256(c, set[2]), value[2]);
      auto found = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(fit_a, fit_b), fit_c)));
      while (found != 0) {
        const unsigned bit = 31 - static_cast<unsigned>(__builtin_clz(found));
        if (equal_at(at + bit)) return from + bit;
        found &= ~(uint32_t{1} << bit);
      }
      if (from == 0) return npos;
      last = from - 1;
    }
    return last_before(text, last + n);
  }
#endif
  // last_before by the widest way the processor has.
  size_t last_place_before(std::string_view text, size_t end) const {
#if defined(__x86_64__) && defined(__SSE2__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return last_before_avx2(text, end);
#endif
    return last_before(text, end);
  }
  bool matches(std::string_view line) const {
    if (folded_) return RE2::PartialMatch(line, *folded_);
    const size_t n = bytes_.size();
    if (n == 0) return true;
    if (line.size() < n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const size_t last = line.size() - n;  // the last place the needle can start
    size_t i = 0;
#ifdef __SSE2__
    const Probes probes(bytes_);
    auto any_at = [&](size_t from) {
      for (unsigned found = probes.candidates(p + from, n); found != 0; found &= found - 1)
        if (equal_at(p + from + static_cast<size_t>(__builtin_ctz(found)))) return true;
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
#ifdef __SSE2__
  // Sixteen places at a time: those whose first, second and last bytes fit the needle's (a
  // pair of neighbours is rarer than one letter of a word) are compared in full. Every load
  // stays inside what the sixteen places and the needle after the last of them cover.
  class Probes {
   public:
    explicit Probes(const std::vector<FoldedByte>& bytes)
        : first_(bytes.front()), second_(bytes[bytes.size() > 1 ? 1 : 0]), last_(bytes.back()) {}
    unsigned candidates(const unsigned char* at, size_t n) const {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + (n > 1 ? 1 : 0)));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n - 1));
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_and_si128(first_.fits(a), second_.fits(b)), last_.fits(c))));
    }

   private:
    struct Probe {
      explicit Probe(FoldedByte byte)
          : set(_mm_set1_epi8(static_cast<char>(byte.set))),
            value(_mm_set1_epi8(static_cast<char>(byte.value))) {}
      __m128i fits(__m128i v) const { return _mm_cmpeq_epi8(_mm_or_si128(v, set), value); }
      __m128i set, value;
    };
    Probe first_, second_, last_;
  };
#endif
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

// Whether the byte pair can end a line's warning or error mark: "N]", "G]", "R]", "L]" (the
// level tags' words WARN, WARNING, ERROR, FATAL before their "]"), "r:", "r[", "g:", "g["
// (a line's leading "error:" or "warning["), "\nE" (a line starting "Exception in thread").
// Letters are compared in both cases, so it holds for more pairs than these: each line it
// finds is classified in full.
bool may_end_severe_mark(unsigned char a, unsigned char b) {
  const unsigned char lower = a | 0x20;
  const bool letter = lower == 'n' || lower == 'g' || lower == 'r' || lower == 'l';
  return (letter && (b == ']' || b == ':' || b == '[')) || (a == '\n' && b == 'E');
}

// The last position j < end of text where a warning or error mark may end (the second byte of
// a may_end_severe_mark pair, or 0 when the text starts with "E"), or npos. A warning or error
// line always holds one: its class comes from a level tag, an "Exception in thread" start or a
// leading "error"/"warning" word, and each ends in one of the pairs. Sixteen at a time.
size_t last_severe_mark_before(std::string_view text, size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t high = end;  // positions below it are left
#ifdef __SSE2__
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i n = _mm_set1_epi8('n'), g = _mm_set1_epi8('g'), r = _mm_set1_epi8('r'),
                l = _mm_set1_epi8('l');
  const __m128i close = _mm_set1_epi8(']'), colon = _mm_set1_epi8(':'), open = _mm_set1_epi8('[');
  const __m128i lf = _mm_set1_epi8('\n'), e = _mm_set1_epi8('E');
  while (high >= 17) {
    const size_t from = high - 16;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from - 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    const __m128i lower = _mm_or_si128(a, case_bit);
    const __m128i letter =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, n), _mm_cmpeq_epi8(lower, g)),
                     _mm_or_si128(_mm_cmpeq_epi8(lower, r), _mm_cmpeq_epi8(lower, l)));
    const __m128i mark = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(b, close), _mm_cmpeq_epi8(b, colon)), _mm_cmpeq_epi8(b, open));
    const __m128i start = _mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, e));
    const auto found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_and_si128(letter, mark), start)));
    if (found != 0) return from + 31 - static_cast<size_t>(__builtin_clz(found));
    high = from;
  }
#endif
  for (size_t j = high; j-- > 1;)
    if (may_end_severe_mark(p[j - 1], p[j])) return j;
  if (high > 0 && p[0] == 'E') return 0;
  return std::string_view::npos;
}

#if defined(__x86_64__) && defined(__SSE2__)
// The same, thirty-two positions at a time on a processor with AVX2; the positions left below
// the last whole block go the sixteen-byte way.
__attribute__((target("avx2"))) size_t last_severe_mark_before_avx2(std::string_view text,
                                                                    size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  const __m256i n = _mm256_set1_epi8('n'), g = _mm256_set1_epi8('g'), r = _mm256_set1_epi8('r'),
                l = _mm256_set1_epi8('l');
  const __m256i close = _mm256_set1_epi8(']'), colon = _mm256_set1_epi8(':'),
                open = _mm256_set1_epi8('[');
  const __m256i lf = _mm256_set1_epi8('\n'), e = _mm256_set1_epi8('E');
  size_t high = end;
  while (high >= 33) {
    const size_t from = high - 32;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from - 1));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from));
    const __m256i lower = _mm256_or_si256(a, case_bit);
    const __m256i letter =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lower, n), _mm256_cmpeq_epi8(lower, g)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(lower, r), _mm256_cmpeq_epi8(lower, l)));
    const __m256i mark =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, close), _mm256_cmpeq_epi8(b, colon)),
                        _mm256_cmpeq_epi8(b, open));
    const __m256i start = _mm256_and_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, e));
    const auto found = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_and_si256(letter, mark), start)));
    if (found != 0) return from + 31 - static_cast<size_t>(__builtin_clz(found));
    high = from;
  }
  return last_severe_mark_before(text, high);
}
#endif

// last_severe_mark_before by the widest way the processor has.
size_t last_severe_mark(std::string_view text, size_t end) {
#if defined(__x86_64__) && defined(__SSE2__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return last_severe_mark_before_avx2(text, end);
#endif
  return last_severe_mark_before(text, end);
}

// Where the line holding `pos` begins.
size_t line_begin_at(std::string_view text, size_t pos) {
  if (pos == 0) return 0;
  const void* found = ::memrchr(text.data(), '\n', pos);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1 : 0;
}

// The line that begins at `begin`, and where the next one begins (npos after the last). A
// final "\n" ends the last line; it starts none. A "\r" before a line's "\n" is not shown.
std::string_view line_from(std::string_view text, size_t begin, size_t& next) {
  const void* found = std::memchr(text.data() + begin, '\n', text.size() - begin);
  if (!found) {
    next = std::string_view::npos;
    return text.substr(begin);
  }
  const auto end = static_cast<size_t>(static_cast<const char*>(found) - text.data());
  next = end + 1 < text.size() ? end + 1 : std::string_view::npos;
  std::string_view line = text.substr(begin, end - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Whether the line starts an entry; with every level kept a line opening with "[" does
// whatever its class, so it is spared the classifying.
bool starts_entry_at(std::string_view line, uint8_t level, bool first,
                     ConsoleLineClass& line_class) {
  line_class = level == kConsoleLevelAll && line.starts_with('[')
                   ? ConsoleLineClass::None
                   : classify_console_line_class(line);
  return starts_console_entry(line, line_class, first);
}

// The shown lines, gathered an entry at a time from the end of the log, as runs of the text
// that follow each other (a line and the one after it, one "\n" apart, are one stretch of
// the text already joined as the output joins them), newest first.
class ShownLines {
 public:
  explicit ShownLines(uint64_t history) : remaining_(history) {}
  bool full() const { return remaining_ == 0; }
  // An entry's lines, newest first.
  void keep(const std::vector<std::string_view>& entry) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(entry.size(), remaining_));
    for (size_t i = 0; i < take; ++i) {
      const std::string_view line = entry[i];
      if (!runs_.empty() && line.data() + line.size() + 1 == runs_.back().data() &&
          line.data()[line.size()] == '\n') {
        runs_.back() = std::string_view(line.data(), line.size() + 1 + runs_.back().size());
      } else {
        runs_.push_back(line);
      }
    }
    remaining_ -= take;
  }
  std::vector<std::string_view> oldest_first() && {
    std::reverse(runs_.begin(), runs_.end());
    return std::move(runs_);
  }

 private:
  std::vector<std::string_view> runs_;
  uint64_t remaining_;
};

// Every line from the end, as the entries are defined: an entry is complete once its first
// line is reached (whether a line starts one depends on that line alone), and the walk stops
// as soon as the history is full, so a log shown whole is only the part that is shown.
void walk_every_line(std::string_view text, const NeedleMatcher& needle, uint8_t level,
                     ShownLines& shown) {
  std::vector<std::string_view> entry;  // the entry being gathered, newest line first
  constexpr size_t npos = std::string_view::npos;
  size_t line_end = text.ends_with('\n') ? text.size() - 1 : text.size();
  bool more = !text.empty();
  while (more && !shown.full()) {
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
    ConsoleLineClass line_class;
    if (!starts_entry_at(line, level, first, line_class)) continue;
    // Only entries the level keeps are worth searching.
    bool keep = severity_of(line_class) >= level;
    if (keep && !needle.empty())
      keep = std::any_of(entry.begin(), entry.end(),
                         [&](std::string_view l) { return needle.matches(l); });
    if (keep) shown.keep(entry);
    entry.clear();
  }
}

// The same selection, reading only the lines near what can be kept: with a level above all
// lines every kept entry starts at a warning or error line, which holds a mark that
// last_severe_mark_before finds; with a search and every level, every kept entry holds a line
// where the needle is. The text between two such places is only scanned, never split into
// lines, and the lines of an entry are found from the place it was found at.
void walk_from_marks(std::string_view text, const NeedleMatcher& needle, uint8_t level,
                     ShownLines& shown) {
  const bool by_level = level > kConsoleLevelAll;
  std::vector<std::string_view> entry;
  constexpr size_t npos = std::string_view::npos;
  // The entries from `decided` on are shown or left out already; marks are looked for before
  // `look_before`.
  size_t decided = text.size(), look_before = text.size();
  while (!shown.full()) {
    const size_t mark = by_level ? last_severe_mark(text, look_before)
                                 : needle.last_place_before(text, look_before);
    if (mark == npos) return;
    size_t begin = line_begin_at(text, mark), next = npos;
    std::string_view line = line_from(text, begin, next);
    ConsoleLineClass line_class;
    if (by_level) {
      line_class = classify_console_line_class(line);
      if (severity_of(line_class) < level) {
        // A line the level leaves out: the entry it starts is left out, and one it continues
        // is decided from the line that starts it.
        if (starts_console_entry(line, line_class, begin == 0)) decided = begin;
        look_before = begin;
        continue;
      }
    } else {
      // Back to the line that starts the entry holding the needle.
      while (!starts_entry_at(line, level, begin == 0, line_class)) {
        begin = line_begin_at(text, begin - 1);
        line = line_from(text, begin, next);
      }
    }
    // The entry's lines, from its first up to the next line that starts one.
    const size_t first_begin = begin;
    entry.clear();
    entry.push_back(line);
    while (next != npos && next < decided) {
      begin = next;
      line = line_from(text, begin, next);
      ConsoleLineClass next_class;
      if (starts_entry_at(line, level, false, next_class)) break;
      entry.push_back(line);
    }
    std::reverse(entry.begin(), entry.end());
    bool keep = true;
    if (by_level && !needle.empty())
      keep = std::any_of(entry.begin(), entry.end(),
                         [&](std::string_view l) { return needle.matches(l); });
    if (keep) shown.keep(entry);
    if (first_begin == 0) return;
    decided = look_before = first_begin;
  }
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

std::vector<std::string_view> build_console_runs(std::string_view text, std::string_view search,
                                                 uint8_t level, uint64_t history) {
  const NeedleMatcher needle(lower_needle(search));
  ShownLines shown(history);
  if (level > kConsoleLevelAll || needle.searches_whole_text())
    walk_from_marks(text, needle, level, shown);
  else
    walk_every_line(text, needle, level, shown);
  return std::move(shown).oldest_first();
}

std::string build_console_text(std::string_view text, std::string_view search, uint8_t level,
                               uint64_t history) {
  const std::vector<std::string_view> runs = build_console_runs(text, search, level, history);
  size_t bytes = runs.empty() ? 0 : runs.size() - 1;
  for (std::string_view run : runs) bytes += run.size();
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i != 0) out.push_back('\n');
    out.append(runs[i]);
  }
  return out;
}

}  // namespace vantor::ui
