// Content change subcommands: planning, installing and updating Modrinth content, adopting
// identified files, and the user's own enable, disable, remove and import.

#include <charconv>
#include <cstdio>

#include "core/cancel_flag.h"
#include "game/content/local_changes.h"
#include "game/content_install/adoption.h"
#include "game/content_install/install_execute.h"
#include "game/content_install/install_planning.h"
#include "game/download/network_settings.h"
#include "game/modrinth/api.h"
#include "game_options.h"
#include "probe.h"
#include "progress_lines.h"

using namespace vantor;
using namespace vantor::game;

namespace {

// Plans and carries out content changes on one instance, which each command names by data
// directory, id and kind. Installing and updating share a path: chosen versions become a plan, and
// execute runs that plan, while the planning command stops after printing it. The update commands
// first gather everything they need into one UpdateRun. Enable, disable, remove and import need no
// client and go through a table of functions at the end. State passes between the helpers only as
// arguments and return values.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Stdout is usually fully buffered when it goes to a pipe or file; flushing each line lets a
  // reader follow a long install as it happens.
  std::fflush(stdout);
}

struct Target {
  std::filesystem::path data_dir;
  uint64_t instance_id = 0;
  ContentKind kind = ContentKind::Mod;
};

// Compares with the spelling of each known kind, so a kind added to kAllContentKinds is accepted
// without a change to this loop. The names in the error message are fixed text and would need one.
Result<ContentKind> parse_kind(const std::string& text) {
  for (ContentKind kind : kAllContentKinds)
    if (content_kind_spelling(kind) == text) return kind;
  return fail(fmt::format("--kind must be mod, resourcepack or shader, not {}", text));
}

Result<Target> take_target(probe::Args& args) {
  auto data_dir = args.option("--data-dir");
  auto instance = args.option("--instance");
  auto kind = args.option("--kind");
  // The three are tested together and reported in one message, before any of them is dereferenced.
  if (!data_dir || !instance || !kind)
    return fail("--data-dir, --instance and --kind are required");
  Target target;
  target.data_dir = *data_dir;
  // Writes straight into the target. That is harmless on failure, because the next check returns
  // an error and the target is dropped.
  auto [end, ec] =
      std::from_chars(instance->data(), instance->data() + instance->size(), target.instance_id);
  // Refuses "3a", where parsing stops at the a, as well as text with no digits and numbers beyond
  // 64 bits.
  if (ec != std::errc() || end != instance->data() + instance->size())
    return fail(fmt::format("--instance needs a whole number, not {}", *instance));
  VANTOR_TRY(target.kind, parse_kind(*kind));
  return target;
}

// A missing game version or shader loader becomes empty text and is not an error here. The loader
// option is passed on even when absent, so parse_loader decides what that means.
Result<content_install::ContentProfile> take_profile(probe::Args& args) {
  content_install::ContentProfile profile;
  profile.game_version = args.option("--game-version").value_or("");
  profile.shader_loader = args.option("--shader").value_or("");
  VANTOR_TRY(profile.loader, probe::parse_loader(args.option("--loader")));
  return profile;
}

// One value per command. The flag is a shared handle, so the Modrinth client and the download
// client made from the same Network get the same cancel flag.
struct Network {
  download::HttpTestOptions test;
  SharedCancelFlag cancel = make_cancel_flag();
};

Network take_network(probe::Args& args) {
  auto net = args.network_options();
  Network out;
  if (net.ca_file) out.test.extra_ca_file = *net.ca_file;
  out.test.connect_to = std::move(net.connect_to);
  return out;
}

// Copies the settings, so net stays intact for execute, which needs them again after planning.
Result<modrinth::ModrinthClient> modrinth_client(const Network& net) {
  modrinth::ModrinthClientOptions options;
  options.http = net.test;
  return modrinth::create_modrinth_client(net.cancel, options);
}

// One line per item, then the warnings. The last column tells versions the user picked from those
// added as dependencies.
void print_plan(const content_install::ContentInstallPlan& plan) {
  for (const auto& item : plan.items)
    print_line(fmt::format("{}\t{}\t{}\t{}", item.project.id, item.version.id, item.file.filename,
                           item.is_dependency ? "dependency" : "selected"));
  for (const auto& warning : plan.warnings) print_line("warning: " + warning);
}

Status execute(const Target& target, const Network& net,
               const content_install::ContentInstallPlan& plan) {
  VANTOR_TRY(auto client, download::shared_http_client(net.cancel, net.test));
  content_install::InstallOptions options;
  // Icons get the same settings as the download client, so --ca and --connect-to apply to both.
  options.icon_test = net.test;
  VANTOR_TRY(auto report,
             content_install::execute_install_plan(client, target.data_dir, target.instance_id,
                                                   plan, probe::label_printer(), options));
  print_line(fmt::format("Installed {} new, {} updated, {} unchanged.", report.new_count,
                         report.updated_count, report.unchanged_count));
  return {};
}

// Turns the version ids on the command line into a plan. Options and the flag are read before the
// positional words, and all parsing is finished before the first request.
Result<content_install::ContentInstallPlan> plan_selection(probe::Args& args, const Target& target,
                                                           const Network& net) {
  VANTOR_TRY(auto profile, take_profile(args));
  const bool optional = args.flag("--optional");
  VANTOR_TRY(auto ids, args.positional());
  VANTOR_TRY(auto client, modrinth_client(net));
  std::vector<modrinth::Version> versions;
  // Fetches one version at a time in the order given. The first id that fails ends the command, so
  // no plan is made from part of a selection.
  for (const auto& id : ids) {
    VANTOR_TRY(auto version, modrinth::fetch_modrinth_version(client, id));
    versions.push_back(std::move(version));
  }
  return content_install::check_version_selection(client, target.data_dir, target.instance_id,
                                                  target.kind, profile, versions, optional);
}

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

using LocalChange = Status (*)(const Target&, const std::vector<std::filesystem::path>&);

// Common frame of the local commands: the message is printed only if the change succeeded. An
// empty path list is passed on and not refused here.
Status local_change(probe::Args& args, LocalChange change, std::string_view done) {
  VANTOR_TRY(auto target, take_target(args));
  VANTOR_TRY(auto paths, args.positional());
  VANTOR_TRY_VOID(change(target, as_paths(paths)));
  print_line(std::string(done));
  return {};
}

constexpr std::string_view kUpdateUsage =
    "--data-dir DIR --instance ID --kind K --game-version V --loader L [--shader S] [--ca FILE] "
    "[--connect-to H=IP:P]";

// The available updates of the instance's managed content, and the words left.
struct UpdateRun {
  Target target;
  Network net;
  content_install::ContentProfile profile;
  // Kept so that planning an update goes through the same client that found it.
  modrinth::ModrinthClient client;
  std::vector<content_install::ContentUpdate> updates;
  std::vector<std::string> words;
};

// Everything is read from the arguments before the client is made, so a wrong option is reported
// without a lookup. The fields are filled in the order in which later steps use them.
Result<UpdateRun> available_updates(probe::Args& args) {
  UpdateRun run;
  VANTOR_TRY(run.target, take_target(args));
  run.net = take_network(args);
  VANTOR_TRY(run.profile, take_profile(args));
  VANTOR_TRY(run.words, args.positional());
  VANTOR_TRY(run.client, modrinth_client(run.net));
  VANTOR_TRY(run.updates, content_install::find_content_updates(run.client, run.target.data_dir,
                                                                run.target.instance_id, run.profile,
                                                                run.target.kind));
  return run;
}

// Planning and installing take the same selection.
constexpr std::string_view kSelectionUsage =
    "--data-dir DIR --instance ID --kind K --game-version V --loader L [--shader S] "
    "[--optional] [--ca FILE] [--connect-to H=IP:P] VERSION_ID...";

}  // namespace

VANTOR_PROBE_COMMAND("content plan", std::string(kSelectionUsage), [](probe::Args& args) -> Status {
  VANTOR_TRY(auto target, take_target(args));
  Network net = take_network(args);
  VANTOR_TRY(auto plan, plan_selection(args, target, net));
  print_plan(plan);
  return {};
});

// Builds its plan afresh with the same helper as the planning command; nothing is carried over
// from an earlier run of that command.
VANTOR_PROBE_COMMAND("content install", std::string(kSelectionUsage),
                     [](probe::Args& args) -> Status {
                       VANTOR_TRY(auto target, take_target(args));
                       Network net = take_network(args);
                       VANTOR_TRY(auto plan, plan_selection(args, target, net));
                       return execute(target, net, plan);
                     });

VANTOR_PROBE_COMMAND("content updates", std::string(kUpdateUsage), [](probe::Args& args) -> Status {
  VANTOR_TRY(UpdateRun run, available_updates(args));
  // The words are known only from the finished run, so an error in the lookup is reported ahead of
  // this one.
  if (!run.words.empty()) return fail("content updates takes no words");
  // The columns are the project id, the version id in the managed entry and the id of the version
  // offered in its place.
  for (const auto& update : run.updates)
    print_line(fmt::format("{}\t{}\t{}", update.entry.project_id, update.entry.version_id,
                           update.candidate.id));
  return {};
});

VANTOR_PROBE_COMMAND(
    "content update", std::string(kUpdateUsage) + " PROJECT...", [](probe::Args& args) -> Status {
      VANTOR_TRY(UpdateRun run, available_updates(args));
      std::vector<content_install::ContentUpdate> chosen;
      // The words are project ids, not version ids as in the install command. One project without
      // an update fails the command before planning, so the others are not installed either.
      for (const auto& project : run.words) {
        auto it = std::find_if(run.updates.begin(), run.updates.end(),
                               [&](const auto& u) { return u.entry.project_id == project; });
        if (it == run.updates.end())
          return fail(fmt::format("No update is available for {}", project));
        // Copies the update, leaving run.updates unchanged for the searches that follow.
        chosen.push_back(*it);
      }
      VANTOR_TRY(auto plan, content_install::plan_content_updates(
                                run.client, run.target.data_dir, run.target.instance_id,
                                run.profile, run.target.kind, chosen));
      // Uses the Network that found the updates, so the cancel flag and connection settings stay
      // the same from lookup to download.
      return execute(run.target, run.net, plan);
    });

VANTOR_PROBE_COMMAND("content adopt",
                     "--data-dir DIR --instance ID --kind K [--retry-failed] [--ca FILE] "
                     "[--connect-to H=IP:P]",
                     [](probe::Args& args) -> Status {
                       VANTOR_TRY(auto target, take_target(args));
                       Network net = take_network(args);
                       const bool retry = args.flag("--retry-failed");
                       VANTOR_TRY_VOID(args.positional());
                       VANTOR_TRY(auto client, modrinth_client(net));
                       VANTOR_TRY(size_t adopted, content_install::adopt_identified_content(
                                                      client, target.data_dir, target.instance_id,
                                                      target.kind, retry));
                       // The count comes from the adopting call itself and is printed even when it
                       // is 0.
                       print_line(fmt::format("adopted: {}", adopted));
                       return {};
                     });

// The user's own changes, one subcommand each.
const std::vector<probe::Registration> kLocalChanges = [] {
  struct Change {
    const char* name;
    const char* done;
    // A plain function pointer, to which the lambdas in the table convert because they capture
    // nothing. All they need must come through the two parameters.
    Status (*run)(const Target&, const std::vector<std::filesystem::path>&);
  };
  // Has to be static: the registered handlers hold references to these entries and run long after
  // this initializer has returned. With an ordinary local array those references would dangle.
  static const Change changes[] = {
      {"content enable", "Content enabled.",
       [](const Target& t, const std::vector<std::filesystem::path>& p) {
         return content::change_content_items(t.data_dir, t.instance_id, t.kind, p, true);
       }},
      {"content disable", "Content disabled.",
       [](const Target& t, const std::vector<std::filesystem::path>& p) {
         // Enable and disable call the same function and differ only in this last argument.
         return content::change_content_items(t.data_dir, t.instance_id, t.kind, p, false);
       }},
      {"content remove", "Content removed.",
       [](const Target& t, const std::vector<std::filesystem::path>& p) {
         return content::remove_content_items(t.data_dir, t.instance_id, t.kind, p);
       }},
      {"content import", "Content imported.",
       [](const Target& t, const std::vector<std::filesystem::path>& p) {
         return content::import_content_files(t.data_dir, t.instance_id, t.kind, p);
       }},
  };
  std::vector<probe::Registration> registered;
  // The loop variable must stay a reference. The handler's capture then refers to the table entry
  // itself; with a copy per pass it would refer to an object gone by the next pass.
  for (const Change& change : changes)
    registered.emplace_back(
        change.name, "--data-dir DIR --instance ID --kind K PATH...",
        [&change](probe::Args& args) { return local_change(args, change.run, change.done); });
  // The result initializes a namespace-level constant, so the registrations are made during static
  // initialization and the vector keeps them until the program ends.
  return registered;
}();
