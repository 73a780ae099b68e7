/*
 * Runs a java executable with -version, captures its output and extracts the major version. The
 * public probe_java_version forwards to the one in detail with the standard deadline; that one
 * spawns the child, polls it until it exits, is cancelled or runs out of time, and only then reads
 * the output. parse_java_major does the text work for the probe and again for is_valid_java_info,
 * so a stored answer is judged by the same rule that produced it.
 */
#include "game/java/java_probe.h"

#include <re2/re2.h>

#include <charconv>

#include "core/text.h"
#include "platform/file_info.h"
#include "platform/process.h"

namespace vantor::game::java {

namespace {

constexpr uint32_t kMaxValidMajor = 1000;
constexpr size_t kMaxValidVersionBytes = 4096;

// With (?m) the match may begin at a later line, so warnings printed before the version are passed
// over. `java version "1.8.0_292"` gives groups 1 and 8; `openjdk 21 2023-09-19` gives 21 and no
// second group.
const RE2& version_expression() {
  // Compiled once, then shared read-only by every thread.
  static const RE2 expression(
      R"re((?m)^\s*(?:openjdk|java)(?: version)?\s+\"?([0-9]+)(?:\.([0-9]+))?)re");
  return expression;
}

// Accepts only a string that is a number as a whole and fits 32 bits; 4294967296 yields nullopt
// and does not wrap.
std::optional<uint32_t> read_u32(std::string_view digits) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Trims Unicode white space at both ends and keeps at most `max_chars` characters.
std::string trim_and_limit(std::string_view s, size_t max_chars) {
  return std::string(first_chars(trim_white_space(s), max_chars));
}

std::string describe_status(const platform::ExitStatus& status) {
  if (!status.exited) return fmt::format("terminated by signal {}", status.code);
  auto code = static_cast<uint32_t>(status.code);
  // A code with its top bit set is shown in hexadecimal, so -1 reads as 0xffffffff.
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
  // A group that took no part in the match has null data. A version of just "1" names no major
  // under the old scheme, so it is rejected.
  if (groups[2].data() == nullptr) return std::nullopt;
  return read_u32(std::string_view(groups[2].data(), groups[2].size()));
}

bool is_valid_java_info(const JavaInfo& info) {
  if (info.major < 1 || info.major > kMaxValidMajor) return false;
  if (info.version.size() > kMaxValidVersionBytes) return false;
  const std::string& v = info.version;
  if (has_control_char(v)) return false;
  // The major must follow from the version line itself. This also rejects an empty version, which
  // a probe can return when no single line states it.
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
  // A file takes any amount of output without blocking the child. With a pipe, a child that filled
  // it would hang, as nothing is read until it has exited.
  VANTOR_TRY(platform::UniqueFd output, add_error_context(platform::create_anonymous_temp_file(),
                                                          "Creating Java probe output file"));

  platform::SpawnOptions options;
  options.program = java;
  options.args = extra_args;
  options.args.push_back("-version");
  options.stdin_mode = platform::StreamMode::Null;
  options.stdout_mode = platform::StreamMode::Descriptor;
  // java -version normally writes to standard error, so both streams are captured.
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
    // Waits in slices of at most kJavaProbePollInterval, so cancellation is noticed soon even
    // while the child is silent.
    auto waited = child.wait_until(std::min(deadline, now + kJavaProbePollInterval));
    if (!waited) {
      child.terminate_group(std::chrono::milliseconds(0));
      return fail(std::move(waited.error()).context("Waiting for Java version probe"));
    }
    if (*waited) {
      status = **waited;
      break;
    }
    // Checked after the wait, so a child that exits just at the deadline still counts as finished.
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
  // Read only now that the child has ended. Output beyond the cap is ignored, so a version line
  // must lie within it.
  VANTOR_TRY(std::string raw, platform::read_fd_prefix(output.get(), kJavaProbeOutputCap));
  output.reset();
  std::string text = lossy_utf8(raw);
  auto major = parse_java_major(text);
  if (!major) return fail(format_context("Cannot parse Java version from {}", java));

  JavaInfo info{*major, {}};
  // Second pass, to find the line behind the major. White space in the expression also matches a
  // line break, so "openjdk" on one line and "17" on the next give major 17 with no matching line,
  // and the version stays empty.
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
