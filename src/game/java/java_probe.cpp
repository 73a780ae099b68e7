#include "game/java/java_probe.h"

#include <re2/re2.h>

#include <charconv>

#include "platform/file_info.h"
#include "platform/process.h"

namespace vantor::game::java {

namespace {

constexpr uint32_t kMaxValidMajor = 1000;
constexpr size_t kMaxValidVersionBytes = 4096;

const RE2& version_expression() {
  // Compiled once, then shared read-only by every thread.
  static const RE2 expression(
      R"re((?m)^\s*(?:openjdk|java)(?: version)?\s+\"?([0-9]+)(?:\.([0-9]+))?)re");
  return expression;
}

std::optional<uint32_t> read_u32(std::string_view digits) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Decodes one code point of valid UTF-8 at `i`; the text is already valid.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Trims Unicode white space at both ends and keeps at most `max_chars` characters.
std::string trim_and_limit(std::string_view s, size_t max_chars) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = begin;
  size_t last_non_space = begin;
  while (end < s.size()) {
    size_t len;
    uint32_t cp = decode_at(s, end, len);
    end += len;
    if (!is_unicode_space(cp)) last_non_space = end;
  }
  std::string_view trimmed = s.substr(begin, last_non_space - begin);
  size_t pos = 0;
  for (size_t chars = 0; pos < trimmed.size() && chars < max_chars; ++chars) {
    size_t len;
    decode_at(trimmed, pos, len);
    pos += len;
  }
  return std::string(trimmed.substr(0, std::min(pos, trimmed.size())));
}

std::string describe_status(const platform::ExitStatus& status) {
  if (!status.exited) return fmt::format("terminated by signal {}", status.code);
  auto code = static_cast<uint32_t>(status.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

}  // namespace

std::optional<uint32_t> parse_java_major(std::string_view text) {
  const RE2& re = version_expression();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 3)) return std::nullopt;
  auto first = read_u32(std::string_view(groups[1].data(), groups[1].size()));
  if (!first) return std::nullopt;
  if (*first != 1) return first;
  if (groups[2].data() == nullptr) return std::nullopt;
  return read_u32(std::string_view(groups[2].data(), groups[2].size()));
}

bool is_valid_java_info(const JavaInfo& info) {
  if (info.major < 1 || info.major > kMaxValidMajor) return false;
  if (info.version.size() > kMaxValidVersionBytes) return false;
  const std::string& v = info.version;
  for (size_t i = 0; i < v.size();) {
    size_t len;
    uint32_t cp = decode_at(v, i, len);
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
    i += len;
  }
  return parse_java_major(v) == info.major;
}

Result<JavaInfo> probe_java_version(const CancelFlag& cancel, const std::filesystem::path& java,
                                    const std::vector<std::string>& extra_args) {
  return detail::probe_java_version(
      cancel, java, extra_args,
      std::chrono::duration_cast<std::chrono::milliseconds>(kJavaProbeDeadline));
}

namespace detail {

Result<JavaInfo> probe_java_version(const CancelFlag& cancel, const std::filesystem::path& java,
                                    const std::vector<std::string>& extra_args,
                                    std::chrono::milliseconds deadline_after) {
  if (cancel.is_cancelled()) return fail_cancelled();
  VANTOR_TRY(platform::UniqueFd output, add_error_context(platform::create_anonymous_temp_file(),
                                                          "Creating Java probe output file"));

  platform::SpawnOptions options;
  options.program = java;
  options.args = extra_args;
  options.args.push_back("-version");
  options.stdin_mode = platform::StreamMode::Null;
  options.stdout_mode = platform::StreamMode::Descriptor;
  options.stderr_mode = platform::StreamMode::Descriptor;
  options.stdout_descriptor = output.get();
  options.stderr_descriptor = output.get();
  // A bare name would be looked up on PATH; the caller named one file.
  if (!options.program.has_parent_path()) options.program = std::filesystem::path(".") / java;
  VANTOR_TRY(platform::Child child, add_formatted_error_context(platform::spawn_process(options),
                                                                "Starting {} -version", java));

  const auto deadline = std::chrono::steady_clock::now() + deadline_after;
  platform::ExitStatus status;
  while (true) {
    if (cancel.is_cancelled()) {
      child.terminate_group(std::chrono::milliseconds(0));
      return fail_cancelled();
    }
    auto now = std::chrono::steady_clock::now();
    auto waited = child.wait_until(std::min(deadline, now + kJavaProbePollInterval));
    if (!waited) {
      child.terminate_group(std::chrono::milliseconds(0));
      return fail(std::move(waited.error()).context("Waiting for Java version probe"));
    }
    if (*waited) {
      status = **waited;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.terminate_group(std::chrono::milliseconds(0));
      return fail(format_context("Java version probe timed out after {} seconds: {}",
                                 kJavaProbeDeadline.count(), java));
    }
  }
  // Whatever the child left running in its group goes with it.
  child.terminate_group(std::chrono::milliseconds(0));

  if (!status.success()) {
    return fail(
        format_context("Java version probe failed for {} ({})", java, describe_status(status)));
  }
  VANTOR_TRY(std::string raw, platform::read_fd_prefix(output.get(), kJavaProbeOutputCap));
  output.reset();
  std::string text = lossy_utf8(raw);
  auto major = parse_java_major(text);
  if (!major) return fail(format_context("Cannot parse Java version from {}", java));

  JavaInfo info{*major, {}};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (parse_java_major(line) == major) {
      info.version = trim_and_limit(line, kJavaVersionLineMaxChars);
      break;
    }
    start = end + 1;
  }
  return info;
}

}  // namespace detail

}  // namespace vantor::game::java
