/*
 * Evaluates the rules of a version document against a platform and turns the result into launch
 * arguments and library lists. Rule evaluation is the core: argument filtering and library
 * selection both ask it whether an item is allowed, and it relies on the pattern and version
 * comparisons here. Overloads without a platform use the running one, which is detected once per
 * process, while the others accept any platform. Malformed rules are errors, not refusals, and
 * they fail the whole call.
 */
#include "game/minecraft/platform_rules.h"

#include <re2/re2.h>

#include <charconv>
#include <map>

#include "core/ascii.h"
#include "game/minecraft/game_paths.h"
#include "launcher_state/store/paths.h"
#include "platform/system_info.h"

namespace vantor::game::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDisallow = "disallow";
constexpr std::string_view kArchPlaceholder = "${arch}";
// Native classifiers name the pointer width; the launcher only runs as a 64-bit program.
constexpr std::string_view kArchWidth = "64";

// Lenient by design of its returns: one leading '+' is dropped, and a part that is empty, not
// wholly digits or too large for 64 bits counts as 0. So "+5" gives 5, and "1-rc" gives 0, not 1.
uint64_t dotted_part_value(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Always yields at least one part: "" gives {0} and "10." gives {10, 0}.
std::vector<uint64_t> dotted_parts(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(dotted_part_value(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Conditions are joined by "and": the first that fails makes the rule not apply, and a rule
// without any applies everywhere. Whether it then allows or disallows is left to evaluate_rules.
Result<bool> rule_applies(const Rule& rule, const RunningPlatform& platform) {
  for (const auto& [name, enabled] : rule.features) {
    (void)name;
    // The launcher enables no features, so a rule that asks for one never applies.
    if (enabled) return false;
  }
  if (!rule.os) return true;
  const OsRule& os = *rule.os;
  if (os.name && *os.name != platform.os) return false;
  if (os.arch) {
    // Architecture patterns must match the whole name, or "x86" would also match "x86_64". The
    // group keeps both anchors around every alternative: without it, "x86|arm64" would become
    // "^x86" or "arm64$".
    const std::string pattern = "^(?:" + *os.arch + ")$";
    VANTOR_TRY(bool matches, rule_pattern_matches(pattern, platform.arch));
    if (!matches) {
      VANTOR_TRY(matches, rule_pattern_matches(pattern, architecture_alias(platform.arch)));
    }
    if (!matches) return false;
  }
  if (os.version) {
    // Unlike the architecture, the version pattern is not anchored here, so it may match any part
    // of the version unless it brings its own anchors.
    VANTOR_TRY(bool matches, rule_pattern_matches(*os.version, platform.os_version));
    if (!matches) return false;
  }
  if (os.version_range) {
    // An empty version would otherwise compare as 0 and satisfy any range that has only a maximum.
    // Both bounds are inclusive.
    if (platform.os_version.empty()) return false;
    const VersionRange& range = *os.version_range;
    if (range.min && compare_dotted_versions(platform.os_version, *range.min) < 0) return false;
    if (range.max && compare_dotted_versions(platform.os_version, *range.max) > 0) return false;
  }
  return true;
}

Result<LibraryDownload> library_download(const Artifact& artifact, const fs::path& data_dir) {
  VANTOR_TRY_VOID(check_sha1_text(artifact.sha1));
  VANTOR_TRY(fs::path destination, launcher_state::library_path(data_dir, artifact.path));
  return LibraryDownload{artifact.url, artifact.sha1, artifact.path, artifact.size,
                         std::move(destination)};
}

// Two entries for one file that disagree on its digest or size could never both verify: the
// second download would replace the first and the installation would fail its own check.
Status check_library_conflicts(const std::vector<LibraryDownload>& downloads) {
  // Keyed by the normalised destination, so "a/./b.jar" and "a/b.jar" count as one file. The
  // pointers refer into `downloads`, which must not change while the map is in use.
  std::map<std::string, const LibraryDownload*> by_file;
  for (const LibraryDownload& download : downloads) {
    const auto [it, inserted] =
        by_file.emplace(download.destination.lexically_normal().native(), &download);
    // Repeats that agree on digest and size are accepted and stay in the list; digests are
    // compared without regard to case.
    if (inserted) continue;
    if (!ascii_iequals(it->second->sha1, download.sha1) || it->second->size != download.size) {
      return fail("Conflicting library downloads for " + quoted_text(download.path));
    }
  }
  return {};
}

}  // namespace

const RunningPlatform& running_platform() {
  // A function-local static: concurrent first callers wait for the one detection.
  static const RunningPlatform platform = [] {
    const platform::SystemInfo& info = platform::system_info();
    return RunningPlatform{std::string(info.os_name), std::string(info.arch), info.os_version,
                           std::string(info.natives_classifier)};
  }();
  return platform;
}

// Lets a rule written for "amd64" apply on "x86_64". Other names come back unchanged.
std::string_view architecture_alias(std::string_view arch) {
  if (arch == "x86_64") return "amd64";
  return arch;
}

Result<bool> rule_pattern_matches(std::string_view pattern, std::string_view subject) {
  RE2::Options options;
  // The error is returned to the caller below, so RE2 need not log it as well.
  options.set_log_errors(false);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re.ok()) {
    return fail(ErrorChain::of_kind(ErrorKind::Regex, re.error())
                    .context("Invalid manifest rule regex " + quoted_text(pattern)));
  }
  return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), re);
}

// Compares numerically part by part, with the shorter version padded with zeros: "10.2" is below
// "10.10", and "10" equals "10.0.0". Without the padding, the vector comparison would put "10"
// before "10.0".
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b) {
  std::vector<uint64_t> left = dotted_parts(a);
  std::vector<uint64_t> right = dotted_parts(b);
  const size_t length = std::max(left.size(), right.size());
  left.resize(length, 0);
  right.resize(length, 0);
  return left <=> right;
}

Result<bool> evaluate_rules(const std::optional<std::vector<Rule>>& rules) {
  return evaluate_rules(rules, running_platform());
}

Result<bool> evaluate_rules(const std::optional<std::vector<Rule>>& rules,
                            const RunningPlatform& platform) {
  // No rule list means allowed, but an empty list means refused, because `allowed` starts as
  // false.
  if (!rules) return true;
  bool allowed = false;
  for (const Rule& rule : *rules) {
    // Checked before the rule's conditions, so an unknown action fails even where the rule would
    // not apply.
    if (rule.action != kAllow && rule.action != kDisallow) {
      return fail("Unknown manifest rule action " + quoted_text(rule.action));
    }
    VANTOR_TRY(bool applies, rule_applies(rule, platform));
    // The last rule that applies wins. With "allow" followed by "disallow" for "osx", "linux" ends
    // up allowed and "osx" refused, so the order of the list matters.
    if (applies) allowed = rule.action == kAllow;
  }
  return allowed;
}

Result<std::vector<std::string>> filter_arguments(const std::vector<Argument>& arguments) {
  return filter_arguments(arguments, running_platform());
}

// Keeps the document's order, which matters where an option and its value are separate arguments.
// A conditional entry with several values adds each as its own argument, or none if refused.
Result<std::vector<std::string>> filter_arguments(const std::vector<Argument>& arguments,
                                                  const RunningPlatform& platform) {
  std::vector<std::string> out;
  for (const Argument& argument : arguments) {
    if (const auto* plain = std::get_if<Argument::Plain>(&argument.form)) {
      out.push_back(*plain);
      continue;
    }
    const auto& conditional = std::get<Argument::Conditional>(argument.form);
    VANTOR_TRY(bool allowed, evaluate_rules(conditional.rules, platform));
    if (!allowed) continue;
    if (const auto* single = std::get_if<ArgumentValue::Single>(&conditional.value.value)) {
      out.push_back(*single);
    } else {
      const auto& many = std::get<ArgumentValue::Multiple>(conditional.value.value);
      out.insert(out.end(), many.begin(), many.end());
    }
  }
  return out;
}

// Replaces every occurrence: "natives-windows-${arch}" becomes "natives-windows-64".
std::string expand_arch_placeholder(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = text.find(kArchPlaceholder, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(kArchWidth);
    pos = found + kArchPlaceholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

Result<PlatformLibraries> select_platform_libraries(const Version& version,
                                                    const fs::path& data_dir) {
  return select_platform_libraries(version, data_dir, running_platform());
}

// One library can add a classpath jar, a native archive, both or neither. Both kinds go into
// `downloads`, but native archives stay off the classpath and are listed with their exclusion
// prefixes for extraction.
Result<PlatformLibraries> select_platform_libraries(const Version& version,
                                                    const fs::path& data_dir,
                                                    const RunningPlatform& platform) {
  PlatformLibraries out;
  for (const Library& library : version.libraries) {
    VANTOR_TRY(bool allowed, evaluate_rules(library.rules, platform));
    if (!allowed) continue;
    if (library.downloads.artifact) {
      VANTOR_TRY(LibraryDownload main, library_download(*library.downloads.artifact, data_dir));
      // The destination is copied before the move on the next line empties `main`.
      out.classpath.push_back(main.destination);
      out.downloads.push_back(std::move(main));
    }
    const auto native = library.natives.find(platform.os);
    if (native == library.natives.end()) continue;
    const std::string classifier = expand_arch_placeholder(native->second);
    const auto artifact = library.downloads.classifiers.find(classifier);
    // A library that names a classifier for this platform but has no such download is an error, so
    // the gap shows up here and not as a missing native library in the running game.
    if (artifact == library.downloads.classifiers.end()) {
      return fail(fmt::format("Native classifier {} missing for {}", quoted_text(classifier),
                              quoted_text(library.name)));
    }
    VANTOR_TRY(LibraryDownload download, library_download(artifact->second, data_dir));
    out.natives.push_back(NativeArchive{download.destination, library.extract.exclude});
    out.downloads.push_back(std::move(download));
  }
  // Runs once the list is complete, since a conflict can lie between two different libraries.
  VANTOR_TRY_VOID(check_library_conflicts(out.downloads));
  return out;
}

}  // namespace vantor::game::minecraft
