// `norvale project install|update`: installs a catalog project into a companion instance, or
// checks and updates its catalog content, as the content pages do. The catalog comes from the
// catalog site of the services; key lists and services as in the other companion subcommands.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/cancel_flag.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/install.h"
#include "game/norvale_content/registry_update.h"
#include "norvale_options.h"
#include "probe.h"
#include "progress_lines.h"

using namespace vantor;
using namespace vantor::game;

namespace {

constexpr std::string_view kUsage =
    "usage: vantor-probe norvale project install --data-dir DIR --instance ID --kind K "
    "PROJECT_ID | update --data-dir DIR --instance ID [--check]";

Status norvale_project_command(probe::Args& args) {
  norvale_catalog::ProjectInstallSetup setup;
  VANTOR_TRY(setup.tool.keys, probe::trust_keys(args));
  VANTOR_TRY(setup.tool.services, probe::services_option(args));
  setup.tool.test = probe::test_options(args);
  // A cache of the run's own: what the probe reads is what the site serves now.
  setup.cache = std::make_shared<norvale_catalog::CatalogCache>();
  const auto data_text = args.option("--data-dir");
  const auto kind = args.option("--kind");
  const bool check = args.flag("--check");
  VANTOR_TRY(const uint64_t instance, probe::instance_id(args));
  VANTOR_TRY(auto words, args.positional());
  if (!data_text) return fail(std::string(kUsage));
  const auto data_dir = std::optional(probe::absolute_data_dir(*data_text));

  if (words.size() == 2 && words[0] == "install" && !check) {
    VANTOR_TRY(const ContentKind content_kind, probe::parse_kind(kind));
    VANTOR_TRY_VOID(norvale_catalog::install_norvale_project(*data_dir, instance, content_kind,
                                                             words[1], make_cancel_flag(),
                                                             probe::label_printer(), setup));
    probe::print_line("installed");
    return {};
  }
  // The report alone: it is what a user reads, and the tool's part of it is kept byte for byte.
  if (words.size() == 1 && words[0] == "update" && !kind) {
    VANTOR_TRY(const std::string report,
               norvale_content::update_norvale_registry_content(*data_dir, instance, check,
                                                                make_cancel_flag(), {}, setup));
    std::fwrite(report.data(), 1, report.size(), stdout);
    return {};
  }
  return fail(std::string(kUsage));
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale project",
                     "install --data-dir DIR --instance ID --kind K PROJECT_ID | update "
                     "--data-dir DIR --instance ID [--check]  ([--services FILE] "
                     "[--official-keys F] [--legacy-keys F] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...)",
                     norvale_project_command);
