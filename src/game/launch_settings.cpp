/*
 * Turns the user's free-text launch settings into argument words, environment entries and process
 * commands, and runs the hook commands among them. split_arguments and parse_environment_entries
 * do the parsing that validation, wrapping and hooks rely on, so a text is read the same way when
 * it is checked and when it is used. wrap_game_command validates all settings before it builds
 * anything, while run_custom_command parses just its own command text and the environment. The
 * last functions, independent of the rest, turn file times into short relative texts.
 */
#include "game/launch_settings.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "game/process_exit.h"

namespace vantor::game {

namespace {

struct CodePoint {
  char32_t value;
  size_t length;  // bytes taken from the text; an invalid byte is taken alone
};

// The character at i and the bytes it takes: an invalid byte is taken alone and carried
// through as an ordinary character rather than refused.
CodePoint decode_at(std::string_view s, size_t i) {
  // next_char moves end past the character it reads, so end - i is the number of bytes taken.
  size_t end = i;
  const char32_t value = next_char(s, end);
  return {value, end - i};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The empty test comes first because name[0] needs a character. Only ASCII counts: "_A1" passes,
// "1A" and "A-B" do not.
bool valid_variable_name(std::string_view name) {
  if (name.empty() || !(name[0] == '_' || is_ascii_letter(name[0]))) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return c == '_' || is_ascii_letter(c) || is_ascii_digit(c); });
}

// The word equals the option, or sets it with "=".
bool names_option(std::string_view word, std::string_view option) {
  // The size test keeps the index in range, and the "=" test keeps longer options apart: "-cp" is
  // named by "-cp" and "-cp=x" but not by "-cpx".
  return word == option ||
         (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=');
}

// Blank text gives no words and passes, meaning no command is set. A quoted empty first word, as
// in "" run, is refused because it would be the program to start.
Status check_command(std::string_view text) {
  VANTOR_TRY(auto words, split_arguments(text));
  if (!words.empty() && words.front().empty()) return fail("Command executable is empty");
  return {};
}

}  // namespace

Result<std::vector<std::string>> split_arguments(std::string_view text) {
  // A process argument ends at its first null byte, so one inside a word would silently cut it
  // short.
  if (text.find('\0') != std::string_view::npos) {
    return fail("Arguments contain a null character");
  }
  enum class Quote { None, Single, Double };
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: "" sets this while word stays empty.
  bool started = false;
  Quote quote = Quote::None;
  size_t i = 0;
  // A backslash at i: an escapable character after it is taken alone; anything else keeps
  // the backslash and is read again as usual.
  auto escape = [&] {
    started = true;
    const size_t next = i + 1;
    if (next < text.size()) {
      const CodePoint cp = decode_at(text, next);
      if (is_white_space(cp.value) || cp.value == '"' || cp.value == '\'' || cp.value == '\\') {
        word += text.substr(next, cp.length);
        i = next + cp.length;
        return;
      }
    }
    // Reached for a character that needs no escape and for a backslash at the very end. In C:\dir
    // the backslash is kept and reading goes on at the d.
    word += '\\';
    i = next;
  };
  while (i < text.size()) {
    const CodePoint cp = decode_at(text, i);
    const std::string_view raw = text.substr(i, cp.length);
    switch (quote) {
      case Quote::Single:
        if (cp.value == '\'') {
          quote = Quote::None;
        } else {
          word += raw;
        }
        i += cp.length;
        break;
      case Quote::Double:
        if (cp.value == '\\') {
          escape();
          break;
        }
        if (cp.value == '"') {
          // Closing a quote does not end the word: a"b c"d is the single word ab cd.
          quote = Quote::None;
        } else {
          word += raw;
        }
        i += cp.length;
        break;
      case Quote::None:
        if (cp.value == '\\') {
          escape();
          break;
        }
        if (is_white_space(cp.value)) {
          // Runs of whitespace add nothing, since started is already false after the first one.
          if (started) words.push_back(std::move(word));
          word.clear();
          started = false;
        } else if (cp.value == '\'' || cp.value == '"') {
          quote = cp.value == '\'' ? Quote::Single : Quote::Double;
          started = true;
        } else {
          word += raw;
          started = true;
        }
        i += cp.length;
        break;
    }
  }
  if (quote != Quote::None) return fail("Unclosed quote in arguments");
  // The last word has no whitespace after it to push it.
  if (started) words.push_back(std::move(word));
  return words;
}

// Reads line by line, skipping blank lines, and stops at the first bad one. The line is split at
// its first "="; the name is trimmed but the value is kept exactly, so "A = b=c" sets A to " b=c".
Result<EnvironmentEntries> parse_environment_entries(std::string_view text) {
  EnvironmentEntries entries;
  size_t start = 0;
  while (true) {
    const size_t newline = text.find('\n', start);
    std::string_view line = text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // Drops the carriage return of a CRLF line end. A last line without a newline keeps its own as
    // part of the value.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_white_space(line).empty()) {
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) return fail("Environment entry must be KEY=VALUE");
      const std::string_view name = trim_white_space(line.substr(0, eq));
      if (!valid_variable_name(name)) {
        return fail(fmt::format("Invalid environment variable name: {}", name));
      }
      const std::string_view value = line.substr(eq + 1);
      if (value.find('\0') != std::string_view::npos) {
        return fail("Environment contains a null character");
      }
      entries.insert_or_assign(std::string(name), std::string(value));
    }
    // Tested after the line is handled, so a last line without a newline still counts. Empty text
    // is one blank line and gives no entries.
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return entries;
}

// Checks words after splitting, so quoting an option does not hide it: "-Xmx2G" in quotes is still
// seen as -Xmx2G.
Status validate_launch_settings(const LaunchSettings& settings) {
  VANTOR_TRY(auto jvm_words, split_arguments(settings.jvm_args));
  for (const std::string& word : jvm_words) {
    for (std::string_view prefix : kHeapArgumentPrefixes) {
      // A prefix match, unlike names_option below, because the size is glued to the option, as in
      // -Xmx4G.
      if (word.starts_with(prefix)) return fail("Heap arguments conflict with memory settings");
    }
    for (std::string_view managed : kManagedJvmArguments) {
      if (names_option(word, managed)) {
        return fail(fmt::format("Managed JVM argument cannot be overridden: {}", word));
      }
    }
  }
  VANTOR_TRY(auto game_words, split_arguments(settings.game_args));
  for (const std::string& word : game_words) {
    for (std::string_view managed : kManagedGameArguments) {
      if (names_option(word, managed)) {
        return fail(fmt::format("Managed game argument cannot be overridden: {}", word));
      }
    }
  }
  VANTOR_TRY_VOID(check_command(settings.wrapper));
  VANTOR_TRY_VOID(check_command(settings.pre_launch));
  VANTOR_TRY_VOID(check_command(settings.post_exit));
  VANTOR_TRY_VOID(parse_environment_entries(settings.environment));
  return {};
}

// Validation comes first, so a wrapper with an empty program never reaches the code below. With
// the wrapper "nice -n 5" and the command "java -jar x", the result runs nice with the arguments
// -n 5 java -jar x.
Result<ProcessCommand> wrap_game_command(ProcessCommand command, const LaunchSettings& settings) {
  VANTOR_TRY_VOID(validate_launch_settings(settings));
  VANTOR_TRY(auto wrapper, split_arguments(settings.wrapper));
  if (!wrapper.empty()) {
    ProcessCommand wrapped;
    wrapped.program = wrapper.front();
    wrapped.args.assign(std::make_move_iterator(wrapper.begin() + 1),
                        std::make_move_iterator(wrapper.end()));
    // The original program becomes an ordinary argument, and must stand between the wrapper's own
    // arguments and those of the game.
    wrapped.args.push_back(command.program.native());
    wrapped.args.insert(wrapped.args.end(), std::make_move_iterator(command.args.begin()),
                        std::make_move_iterator(command.args.end()));
    wrapped.working_dir = std::move(command.working_dir);
    wrapped.environment = std::move(command.environment);
    command = std::move(wrapped);
  }
  // Applied after wrapping, so the entries land on the command that is returned, with or without a
  // wrapper.
  VANTOR_TRY(auto entries, parse_environment_entries(settings.environment));
  for (auto& [name, value] : entries) command.set_env(name, std::move(value));
  return command;
}

// Blank text succeeds without starting anything. Otherwise only an exit that counts as success
// within the deadline gives success; a failed start, a failed wait, another exit status, a timeout
// and a cancellation are all errors.
Status run_custom_command(std::string_view command_text, const LaunchSettings& settings,
                          const HookInstance& instance, const std::filesystem::path& data_dir,
                          const std::filesystem::path& runtime_path, int log_fd,
                          const CancelFlag& cancel, std::chrono::milliseconds deadline) {
  VANTOR_TRY(auto words, split_arguments(command_text));
  if (words.empty()) return {};

  ProcessCommand command;
  command.program = words.front();
  command.args.assign(std::make_move_iterator(words.begin() + 1),
                      std::make_move_iterator(words.end()));
  const std::filesystem::path instance_dir = data_dir / "instances" / std::to_string(instance.id);
  command.working_dir = instance_dir / "game";
  VANTOR_TRY(auto entries, parse_environment_entries(settings.environment));
  for (auto& [name, value] : entries) command.set_env(name, std::move(value));
  // These come after the user's entries, so the launcher's values are the last ones set for the
  // INST_ names.
  command.set_env("INST_NAME", instance.name);
  command.set_env("INST_ID", std::to_string(instance.id));
  command.set_env("INST_DIR", instance_dir.native());
  command.set_env("INST_MC_DIR", (instance_dir / "game").native());
  command.set_env("INST_JAVA", runtime_path.native());
  command.set_env("INST_RUNTIME", runtime_path.native());
  // Must follow the set_env calls above to have an effect. INST_RUNTIME still carries the path.
  if (instance.companion_runtime) command.remove_env("INST_JAVA");
  command.stdin_mode = platform::StreamMode::Null;
  command.stdout_mode = platform::StreamMode::Descriptor;
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stdout_descriptor = log_fd;
  command.stderr_descriptor = log_fd;

  auto started = start_process(command);
  if (!started) return fail(std::move(started.error()).context("Start custom command"));
  platform::Child& child = *started;
  // The time allowed starts once the process has been started, on a steady clock that changes to
  // the system time do not move.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cancel.is_cancelled() && std::chrono::steady_clock::now() < end) {
    // Wakes as soon as the hook ends, and at least once per poll interval for the flag.
    const auto slice = std::min(end, std::chrono::steady_clock::now() + kHookPollInterval);
    VANTOR_TRY(auto status, child.wait_until(slice));
    // No status means the slice ran out with the hook still running; the loop condition then looks
    // at the flag and the deadline again.
    if (!status) continue;
    if (status->success()) return {};
    return fail(fmt::format("Custom command exited with {}", exit_status_text(*status)));
  }
  // The hook's own children go with it: the whole group is killed, not just the leader.
  child.terminate_group(std::chrono::milliseconds(0));
  return fail("Custom command cancelled or timed out");
}

// Nanoseconds divided by 100 are file time ticks. One second after the Unix epoch is 10,000,000
// ticks, giving 116,444,736,010,000,000.
uint64_t file_time_now() {
  const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The sum is signed so that a clock set before 1970, with its negative count, subtracts from the
  // epoch instead of wrapping.
  return static_cast<uint64_t>(static_cast<int64_t>(kFileTimeUnixEpoch) + since_unix.count() / 100);
}

std::string format_relative_time(std::optional<uint64_t> file_time) {
  return format_relative_time(file_time, file_time_now());
}

std::string format_relative_time(std::optional<uint64_t> file_time, uint64_t now) {
  // Refusing a time after now also keeps the unsigned subtraction below from wrapping to a huge
  // age.
  if (!file_time || *file_time > now) return "\u2014";
  const uint64_t seconds = (now - *file_time) / kFileTimeTicksPerSecond;
  // Each division rounds down: 90 seconds is "1 min ago" and 7199 seconds is "1 h ago". Days are
  // the largest unit, however old the time is.
  if (seconds < 60) return "Just now";
  if (seconds < 3600) return fmt::format("{} min ago", seconds / 60);
  if (seconds < 86400) return fmt::format("{} h ago", seconds / 3600);
  return fmt::format("{} days ago", seconds / 86400);
}

}  // namespace vantor::game
