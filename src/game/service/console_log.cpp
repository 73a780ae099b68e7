/*
 * Builds the text the console shows for an instance: it chooses the log file, reads its tail
 * through read_log_tail and turns the log4j events in it into plain lines. A separate comparison
 * of file times tells which of the two logs was written last.
 */
#include "game/service/console_log.h"

#include <re2/re2.h>

#include "game/service/exit_report.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"

namespace vantor::game::service {

namespace fs = std::filesystem;

namespace {

// Compiled once per process; static locals are initialised thread-safely.
const RE2& event_expression() {
  // The lazy body ends at the first closing tag and may span lines. Blanks before the event and
  // the line break after it belong to the match, because event_line adds its own line break. An
  // event still lacking its closing tag does not match and stays as it is.
  static const RE2 expression(
      R"((?ms)(?:^[ \t]*)?<log4j:Event\b([^>]*)>(.*?)</log4j:Event>(?:[ \t]*\r?\n)?)");
  return expression;
}

const RE2& message_expression() {
  static const RE2 expression(R"((?s)<!\[CDATA\[(.*?)\]\]>)");
  return expression;
}

// An event of level INFO on thread main with the sections "a" and "b" gives "[INFO] [main] a", a
// line break and "b". Line breaks at the end of the message are cut so that exactly one closes it;
// an event without a CDATA section leaves just the two brackets.
std::string event_line(std::string_view attributes, std::string_view content) {
  std::string line = fmt::format("[{}] [{}] ", log4j_attribute(attributes, "level"),
                                 log4j_attribute(attributes, "thread"));
  std::string joined;
  re2::StringPiece rest(content.data(), content.size());
  re2::StringPiece section;
  bool first = true;
  while (RE2::FindAndConsume(&rest, message_expression(), &section)) {
    if (!first) joined += '\n';
    joined.append(section.data(), section.size());
    first = false;
  }
  while (!joined.empty() && (joined.back() == '\n' || joined.back() == '\r')) joined.pop_back();
  line += joined;
  line += '\n';
  return line;
}

}  // namespace

fs::path console_log_path(bool installer_log, const fs::path& data_dir, uint64_t instance_id) {
  if (installer_log) return launcher_state::instance_dir(data_dir, instance_id) / kInstallerLogName;
  return launcher_state::instance_log_path(data_dir, instance_id);
}

std::string log4j_attribute(std::string_view attributes, std::string_view name) {
  // The needle includes the opening quote, so the value starts right behind it. Without a closing
  // quote the rest of the text is the value.
  const std::string needle = fmt::format("{}=\"", name);
  const size_t at = attributes.find(needle);
  if (at == std::string_view::npos) return {};
  const size_t start = at + needle.size();
  const size_t end = attributes.find('"', start);
  return std::string(attributes.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string rewrite_log4j_events(std::string_view text) {
  std::string out;
  const re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece groups[3];
  while (pos <= text.size() &&
         event_expression().Match(whole, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    // The groups point into text itself, so the pointer difference is the offset of the match.
    // What lies between pos and that offset is copied unchanged.
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    out += event_line(std::string_view(groups[1].data(), groups[1].size()),
                      std::string_view(groups[2].data(), groups[2].size()));
    // An event is never empty, so every match moves on.
    pos = end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string load_console_log(const fs::path& data_dir, uint64_t instance_id, bool installer_log,
                             uint64_t max_bytes) {
  auto text = read_log_tail(console_log_path(installer_log, data_dir, instance_id), max_bytes);
  if (!text) return {};
  return rewrite_log4j_events(*text);
}

bool installer_log_is_newer(const fs::path& data_dir, uint64_t instance_id) {
  auto installer = platform::file_status(console_log_path(true, data_dir, instance_id), true);
  // A missing installer log is never the newer one, while a missing session log loses to an
  // existing installer log. Nanoseconds count only when the seconds are equal.
  if (!installer) return false;
  auto session = platform::file_status(console_log_path(false, data_dir, instance_id), true);
  if (!session) return true;
  if (installer->modified_seconds != session->modified_seconds)
    return installer->modified_seconds > session->modified_seconds;
  return installer->modified_nanoseconds > session->modified_nanoseconds;
}

}  // namespace vantor::game::service
