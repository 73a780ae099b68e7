/*
 * Finds one key's string value in a text by regular expression, and takes the fingerprint of a
 * listed item. The key is escaped, set between two fixed pattern parts, and the group that matched
 * tells which quoting was used and so how the value is decoded.
 */
#include "game/content/key_lookup.h"

#include <re2/re2.h>

#include "game/content/storage.h"
#include "records/json.h"

namespace vantor::game::content {

namespace {

constexpr std::string_view kEscaped = "\\.+*?()|[]{}^$#&-~";
// The m flag lets ^ match at each line start; the s flag lets a dot cross line ends, so
// triple-quoted values may span lines.
constexpr std::string_view kPatternStart = R"((?ms)^\s*)";
// The triple quotes must come first: otherwise """a""" would match the plain form as the empty
// string "".
constexpr std::string_view kPatternValue =
    R"re(\s*=\s*(?:"""(.*?)"""|'''(.*?)'''|"((?:\\.|[^"\\\r\n])*)"|'([^'\r\n]*)'))re";

}  // namespace

std::string escape_metadata_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() * 2);
  for (char c : key) {
    // The key "a.b" becomes "a\.b"; unescaped, its dot would match any character.
    if (kEscaped.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string lookup_metadata_key(std::string_view text, std::string_view key) {
  std::string pattern = std::string(kPatternStart) + escape_metadata_key(key) + std::string(kPatternValue);
  RE2::Options options;
  options.set_log_errors(false);
  // Built anew on every call: keys are few and a cache of patterns would outlive its use.
  RE2 re(pattern, options);
  if (!re.ok()) return {};
  // Group 0 is the whole match; 1 to 4 are the four quotings, in pattern order.
  re2::StringPiece groups[5];
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, 5))
    return {};
  std::string value;
  // A null pointer marks a group that took no part, while an empty value has a pointer and size 0.
  if (groups[3].data() != nullptr) {
    std::string raw(groups[3].data(), groups[3].size());
    // Put back in quotes and read as JSON to resolve escapes such as \n. Text that JSON refuses,
    // such as the TOML escape \U0001F600, is kept raw.
    auto decoded = records::read_json_document<std::string>("\"" + raw + "\"");
    value = decoded ? std::move(*decoded) : std::move(raw);
  } else {
    for (int g : {1, 2, 4})
      if (groups[g].data() != nullptr) {
        value.assign(groups[g].data(), groups[g].size());
        break;
      }
  }
  return sanitize_display_text(value);
}

Result<content_cache::ItemFingerprint> fingerprint_listed_item(const std::filesystem::path& path,
                                                               const platform::FileStatus& status) {
  auto fingerprint = content_cache::fingerprint_content_item(path, status);
  if (!fingerprint) return fail(fingerprint.error().full_text());
  return fingerprint;
}

}  // namespace vantor::game::content
