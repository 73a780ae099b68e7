// Companion content subcommands: the listing of one kind and the user's enable, disable and
// remove over the paths given, as the content page runs them.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/norvale_content/changes.h"
#include "game/norvale_content/listing.h"
#include "norvale_options.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;

namespace {

namespace fs = std::filesystem;
using probe::print_line;

// What the content subcommands act on, filled by take_target. The paths are the positional words
// as typed and may be empty.
struct Target {
  fs::path data_dir;
  uint64_t instance_id = 0;
  ContentKind kind = ContentKind::Mod;
  std::vector<fs::path> paths;
};

// Shared by list, enable, disable and remove, so the same options are required everywhere. It does
// not judge the number of paths, because list wants none while the others take them; each caller
// decides.
Result<Target> take_target(probe::Args& args) {
  Target target;
  auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  // Made absolute here, once, so the calls that follow do not work from a relative directory.
  target.data_dir = probe::absolute_data_dir(*data_dir);
  VANTOR_TRY(target.instance_id, probe::instance_id(args));
  VANTOR_TRY(target.kind, probe::parse_kind(args.option("--kind")));
  VANTOR_TRY(auto words, args.positional());
  // The words are moved into the paths, so they hold no usable text after this loop.
  for (auto& word : words) target.paths.emplace_back(std::move(word));
  return target;
}

// File name, title, version and icon address come from content files and pass through here before
// they are placed in a tab-separated row.
std::string field(std::string_view text) { return probe::one_line_field(text); }

// Prints five columns per item: enabled, file name, title, version and icon address, the last one
// empty when there is none. Paths are refused, so a word left on the line by mistake is not
// silently ignored.
Status list_items(probe::Args& args) {
  VANTOR_TRY(Target target, take_target(args));
  if (!target.paths.empty())
    return fail("usage: vantor-probe norvale content list --data-dir DIR --instance ID --kind K");
  VANTOR_TRY(auto items, norvale_content::list_norvale_content(target.data_dir, target.instance_id,
                                                               target.kind));
  for (const auto& item : items)
    print_line(fmt::format("{}\t{}\t{}\t{}\t{}", item.enabled ? "true" : "false",
                           field(item.file_name), field(item.title), field(item.version),
                           field(item.icon_url.value_or(""))));
  return {};
}

// Enable and disable differ only in this flag. The status of the change is returned directly, and
// nothing is printed on success.
Status change(probe::Args& args, bool enable) {
  VANTOR_TRY(Target target, take_target(args));
  return norvale_content::change_norvale_content_items(target.data_dir, target.instance_id,
                                                       target.kind, target.paths, enable);
}

Status remove_items(probe::Args& args) {
  VANTOR_TRY(Target target, take_target(args));
  return norvale_content::remove_norvale_content_items(target.data_dir, target.instance_id,
                                                       target.kind, target.paths);
}

// The list command takes no PATH, so it has its own text. Both strings spell out the accepted
// kinds and have to change together.
constexpr const char* kTargetUsage = "--data-dir DIR --instance ID --kind mod|resourcepack|shader";
constexpr const char* kPathsUsage =
    "--data-dir DIR --instance ID --kind mod|resourcepack|shader PATH...";

}  // namespace

VANTOR_PROBE_COMMAND("norvale content list", kTargetUsage, list_items);
// The lambda fixes the flag, which gives change the one-argument form that the other commands
// have.
VANTOR_PROBE_COMMAND("norvale content enable", kPathsUsage,
                     [](probe::Args& args) { return change(args, true); });
VANTOR_PROBE_COMMAND("norvale content disable", kPathsUsage,
                     [](probe::Args& args) { return change(args, false); });
VANTOR_PROBE_COMMAND("norvale content remove", kPathsUsage, remove_items);
