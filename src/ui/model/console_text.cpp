#include "ui/model/console_text.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "launcher_state/text.h"

namespace vantor::ui {

namespace {

// A bracketed level, optionally after a thread name and a slash: [Render thread/INFO], [WARN].
const RE2& level_tag_pattern() {
  static const RE2 pattern(R"re(\[(?:[^\]\r\n]*/)?(TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL)\])re");
  return pattern;
}

// Colour and cursor codes: ESC, "[", parameter bytes, intermediate bytes, one final byte.
const RE2& control_sequence_pattern() {
  static const RE2 pattern("\x1b\\[[0-?]*[ -/]*[@-~]");
  return pattern;
}

std::string_view without_leading_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!launcher_state::is_white_space(launcher_state::next_char(text, next))) break;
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

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
    }
  }
  bool empty() const { return needle_.empty(); }
  bool matches(std::string_view line) const {
    if (folded_) return RE2::PartialMatch(line, *folded_);
    if (line.size() < needle_.size()) return false;
    const char first = needle_.front();
    const size_t last = line.size() - needle_.size();
    for (size_t i = 0; i <= last; ++i) {
      if (ascii_lower(line[i]) != first) continue;
      size_t j = 1;
      while (j < needle_.size() && ascii_lower(line[i + j]) == needle_[j]) ++j;
      if (j == needle_.size()) return true;
    }
    return false;
  }

 private:
  std::string needle_;
  std::unique_ptr<RE2> folded_;
};

std::string lower_needle(std::string_view search) {
  std::string needle(launcher_state::trim_white_space(search));
  for (char& c : needle) c = ascii_lower(c);
  return needle;
}

}  // namespace

std::string clean_console_text(std::string_view text) {
  std::string stripped;
  if (text.find('\x1b') != std::string_view::npos) {
    stripped.assign(text);
    RE2::GlobalReplace(&stripped, control_sequence_pattern(), "");
    text = stripped;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r') {
      out.push_back(c);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

ConsoleLineKind classify_console_line(std::string_view line) {
  if (line.find('[') != std::string_view::npos) {
    re2::StringPiece found;
    if (RE2::PartialMatch(line, level_tag_pattern(), &found)) {
      const std::string_view word(found.data(), found.size());
      ConsoleLineKind kind;
      kind.word_begin = static_cast<size_t>(found.data() - line.data());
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

  struct Entry {
    size_t first_line;
    size_t end_line;
    uint8_t severity;
    bool matched;
  };
  std::vector<std::string_view> lines;
  std::vector<Entry> entries;
  lines.reserve(text.size() / 64 + 1);

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    pos = next;

    const ConsoleLineClass line_class = classify_console_line_class(line);
    if (starts_console_entry(line, line_class, entries.empty()))
      entries.push_back({lines.size(), lines.size(), severity_of(line_class), false});
    Entry& entry = entries.back();
    // Only entries the level keeps are worth searching.
    if (!needle.empty() && !entry.matched && entry.severity >= level)
      entry.matched = needle.matches(line);
    lines.push_back(line);
    entry.end_line = lines.size();
  }

  // Walk the kept entries from the end, so only the lines that are shown are copied.
  std::vector<std::pair<size_t, size_t>> ranges;
  uint64_t remaining = history;
  size_t bytes = 0;
  for (auto it = entries.rbegin(); it != entries.rend() && remaining > 0; ++it) {
    if (it->severity < level || (!needle.empty() && !it->matched)) continue;
    const size_t count = it->end_line - it->first_line;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, remaining));
    ranges.emplace_back(it->end_line - take, it->end_line);
    remaining -= take;
    for (size_t i = it->end_line - take; i < it->end_line; ++i) bytes += lines[i].size() + 1;
  }
  std::string out;
  out.reserve(bytes);
  bool first = true;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    for (size_t i = it->first; i < it->second; ++i) {
      if (!first) out.push_back('\n');
      first = false;
      out.append(lines[i]);
    }
  }
  return out;
}

}  // namespace vantor::ui
