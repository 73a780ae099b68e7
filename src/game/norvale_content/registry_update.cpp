/*
 * Matches the receipts of an instance against its enabled items and turns the hits into
 * candidates, each updated or checked one after another. A candidate with a version goes through
 * the catalog install resolver, one without through the launcher tool, and both add to a single
 * report. The mod list is read before any of these runs and its disabled mods are written back
 * afterwards, so that order must stay. A check stops before anything is written back or listed
 * again.
 */
#include "game/norvale_content/registry_update.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "game/norvale_bridge/launcher_tool.h"
#include "game/norvale_catalog/document.h"
#include "game/norvale_content/files.h"
#include "game/norvale_content/listing.h"
#include "game/norvale_content/receipts.h"
#include "launcher_state/store/paths.h"

namespace vantor::game::norvale_content {

namespace {

using records::JsonValue;

constexpr std::string_view kModLinePrefix = "mod.";
constexpr std::string_view kDisabledLineSuffix = ":false";
constexpr std::string_view kCheckArgument = "--check";

// A catalog project with the version installed, or none for content the tool updates.
struct Candidate {
  // The project comes first in the comparison, so entries of one project end up side by side after
  // sorting.
  std::string project;
  std::optional<std::string> version;
  // None sorts before any text, as std::optional compares.
  friend auto operator<=>(const Candidate&, const Candidate&) = default;
};

// Null covers both a missing key and a value that is no text, so callers need a single test.
const std::string* text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// The paths of every enabled item of the instance: only those are worth an update.
Result<std::vector<fs::path>> enabled_content_paths(const fs::path& data_dir,
                                                    uint64_t instance_id) {
  // The first kind that can't be listed fails the whole call: a partial list would make enabled
  // files look disabled to receipt_candidates.
  std::vector<fs::path> paths;
  for (ContentKind kind : kAllContentKinds) {
    VANTOR_TRY(const auto items, list_norvale_content(data_dir, instance_id, kind));
    for (const content::ContentItem& item : items)
      if (item.enabled) paths.push_back(item.path);
  }
  return paths;
}

// The ids of the lines "mod.<id>:false", in file order.
std::vector<std::string> disabled_native_mod_ids(std::string_view mods_list) {
  std::vector<std::string> ids;
  for (std::string_view line : split_lines(mods_list)) {
    // "mod.abc:false" yields "abc", while "mod.abc:true" and lines without the prefix are passed
    // over.
    if (!line.starts_with(kModLinePrefix) || !line.ends_with(kDisabledLineSuffix)) continue;
    line.remove_prefix(kModLinePrefix.size());
    // Removing more characters than a string_view holds is undefined behaviour, so the length is
    // tested first.
    if (line.size() < kDisabledLineSuffix.size()) continue;
    line.remove_suffix(kDisabledLineSuffix.size());
    if (norvale_catalog::is_catalog_id(line)) ids.emplace_back(line);
  }
  return ids;
}

// Entries without a text `project` and `file`, or with an id the catalog check refuses, are passed
// over. A `file` that can't be joined to the game directory fails the whole call instead.
Result<std::vector<Candidate>> receipt_candidates(const fs::path& game_dir,
                                                  const records::JsonArray& entries,
                                                  const std::vector<fs::path>& enabled) {
  std::vector<Candidate> candidates;
  for (const JsonValue& entry : entries) {
    const std::string* project = text_member(entry, "project");
    const std::string* file = text_member(entry, "file");
    if (!project || !file || !norvale_catalog::is_catalog_id(*project)) continue;
    VANTOR_TRY(const fs::path path, launcher_state::join_relative_path(game_dir, *file));
    // Path equality compares the spelling and doesn't touch the disk, so the joined path has to be
    // written just as the listing writes it.
    if (std::find(enabled.begin(), enabled.end(), path) == enabled.end()) continue;
    Candidate candidate{*project, std::nullopt};
    // A receipt without a text `version` gives an empty string here, not none, so a shader still
    // takes the resolver route.
    if (file->starts_with("shaderpacks/")) candidate.version = read_receipt_version(entry);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

Result<std::string> update_norvale_registry_content(
    const std::filesystem::path& data_dir, uint64_t instance_id, bool check_only,
    SharedCancelFlag cancel, const ProgressSink& sink,
    const norvale_catalog::ProjectInstallSetup& setup) {
  VANTOR_TRY(const fs::path game_dir, norvale_instance_path(data_dir, instance_id, "", false));
  VANTOR_TRY(const std::optional<JsonValue> receipts, read_registry_receipts(game_dir));
  VANTOR_TRY(const std::vector<fs::path> enabled, enabled_content_paths(data_dir, instance_id));

  std::vector<Candidate> candidates;
  size_t entry_count = 0;
  if (receipts) {
    // Reading refuses a document without an `entries` array, so the pointer can be dereferenced
    // untested.
    const records::JsonArray& entries = *registry_receipt_entries(*receipts);
    entry_count = entries.size();
    VANTOR_TRY(candidates, receipt_candidates(game_dir, entries, enabled));
  }
  // std::unique drops only neighbours that are equal, hence the sort. Two mod files of project "a"
  // become one tool run, but shaders of "a" at versions "1" and "2" stay two candidates.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const bool skipped = entry_count > candidates.size();

  VANTOR_TRY(const std::string mods_list, read_norvale_mods_list(data_dir, instance_id));
  const std::vector<std::string> disabled = disabled_native_mod_ids(mods_list);

  std::string report;
  norvale_bridge::NorvaleToolContext tool{data_dir, instance_id, cancel, sink, setup.tool};
  for (const Candidate& candidate : candidates) {
    if (candidate.version) {
      // None means there is nothing to report for this shader, so no blank line is added.
      VANTOR_TRY(const std::optional<std::string> line,
                 norvale_catalog::resolve_install_candidate(data_dir, instance_id,
                                                            candidate.project, *candidate.version,
                                                            check_only, cancel, sink, setup));
      if (line) report += *line + "\n";
    } else {
      std::vector<std::string> args = {"mods", "update", candidate.project};
      if (check_only) args.emplace_back(kCheckArgument);
      VANTOR_TRY(const std::string output,
                 norvale_bridge::run_norvale_launcher_exclusive(tool, args, std::nullopt));
      report += output;
    }
  }

  // The no-updates note depends on the report still being empty, so both notes are chosen before
  // the skipped note is added. Two receipts whose files are both disabled give the no-content line
  // followed by the skipped line.
  if (candidates.empty()) {
    report += std::string(kNoRegistryContent) + "\n";
  } else if (report.empty()) {
    report += std::string(kNoRegistryUpdates) + "\n";
  }
  if (skipped) report += std::string(kSkippedRegistryContent) + "\n";
  if (check_only) return report;

  // The tool may have switched native mods back on; the user's choice stands.
  if (!disabled.empty()) {
    NorvaleModStates states;
    for (const std::string& id : disabled) states.emplace_back(id, false);
    VANTOR_TRY_VOID(write_norvale_mod_states(data_dir, instance_id, states));
  }
  // Listing again refreshes the caches the content pages read; what it finds is theirs.
  for (ContentKind kind : kAllContentKinds) (void)list_norvale_content(data_dir, instance_id, kind);
  return report;
}

}  // namespace vantor::game::norvale_content
