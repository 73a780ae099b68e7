// `norvale shader install`: one catalog shader release into a companion instance, over a
// catalog file (--catalog FILE) or the catalog site of the services.
#include <fmt/format.h>

#include "core/cancel_flag.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/shader.h"
#include "norvale_options.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game::norvale_catalog;

namespace {

constexpr std::string_view kUsage =
    "usage: vantor-probe norvale shader install --data-dir DIR --instance ID --project ID "
    "--version V";

Status norvale_shader_command(probe::Args& args) {
  const auto catalog_file = args.option("--catalog");
  const auto data_text = args.option("--data-dir");
  const auto project_id = args.option("--project");
  const auto version = args.option("--version");
  const auto test = probe::test_options(args);
  VANTOR_TRY(const auto services, probe::services_option(args));
  VANTOR_TRY(const uint64_t instance, probe::instance_id(args));
  VANTOR_TRY(auto words, args.positional());
  if (words.size() != 1 || words[0] != "install" || !data_text || !project_id || !version)
    return fail(std::string(kUsage));
  const auto data_dir = std::optional(probe::absolute_data_dir(*data_text));
  const CatalogSites sites{services.catalog_site, services.web_site};
  VANTOR_TRY(const auto client, probe::norvale_catalog_probe_client(catalog_file, sites, test));
  VANTOR_TRY(const SharedCatalog catalog, parse_norvale_catalog(client, false));
  const CatalogProject* project = nullptr;
  for (const CatalogProject& candidate : catalog->projects)
    if (candidate.id == *project_id) project = &candidate;
  if (!project) return fail(fmt::format("{} is not available in the Norvale catalog", *project_id));
  VANTOR_TRY_VOID(install_registry_shader(*data_dir, instance, *project, *version, catalog->raw,
                                          client.cancel, {}, test));
  refresh_norvale_listing_after_install(*data_dir, instance, *project, test);
  probe::print_line("ok");
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale shader",
                     "install --data-dir DIR --instance ID --project ID --version V "
                     "[--catalog FILE] [--services FILE] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...",
                     norvale_shader_command);
