// Companion catalog subcommands: the structural check of a catalog document, searches and
// project pages over a catalog file (--catalog FILE) or the catalog site.
#include <fmt/format.h>

#include <charconv>
#include <filesystem>

#include "core/cancel_flag.h"
#include "core/text.h"
#include "game/norvale_catalog/browse.h"
#include "game/norvale_catalog/catalog.h"
#include "game/norvale_catalog/document.h"
#include "norvale_options.h"
#include "platform/files.h"
#include "probe.h"

using namespace vantor;
using namespace vantor::game;
using namespace vantor::game::norvale_catalog;

namespace {

using probe::print_line;
using probe::read_catalog_file;

// The 32-bit sibling of the count parser in the network subcommands. The target type sets the
// range: "4294967295" is accepted, while "4294967296" is an error and does not wrap to 0. The end
// test refuses trailing text such as "20x".
Result<uint32_t> parse_u32(const std::string& text, std::string_view option) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail(fmt::format("{} needs a whole number, not {}", option, text));
  return value;
}

// Every option is taken before the words are read, whichever subcommand they are for.
struct Options {
  // When set, names the catalog file to use; catalog_client passes it on together with the sites.
  std::optional<std::string> catalog;
  CatalogSites sites;
  download::HttpTestOptions test;
  // Kind, offset and limit stay raw text here and are parsed only in browse. A malformed --offset
  // therefore fails a browse but has no effect on check or project.
  std::optional<std::string> kind;
  std::string text;
  std::optional<std::string> offset;
  std::optional<std::string> limit;
  bool compatible = false;
};

// The sites are those of --services FILE (else the built-in ones), each replaced by
// --catalog-site URL or --web-site URL when given.
Result<Options> take_options(probe::Args& args) {
  Options o;
  VANTOR_TRY(const norvale::NorvaleServices services, probe::services_option(args));
  // The services supply the defaults and must be assigned first, since the single-site options
  // below overwrite one member each. With --web-site alone, the catalog site still comes from the
  // services.
  o.sites = {services.catalog_site, services.web_site};
  o.catalog = args.option("--catalog");
  if (auto site = args.option("--catalog-site")) o.sites.catalog_site = *site;
  if (auto web = args.option("--web-site")) o.sites.web_site = *web;
  o.test = probe::test_options(args);
  o.kind = args.option("--kind");
  o.text = args.option("--text").value_or("");
  o.offset = args.option("--offset");
  o.limit = args.option("--limit");
  o.compatible = args.flag("--compatible");
  return o;
}

// Browse and project both get their client here, so the two treat --catalog and the site options
// alike.
Result<NorvaleCatalogClient> catalog_client(const Options& o) {
  return probe::norvale_catalog_probe_client(o.catalog, o.sites, o.test);
}

// Fills the query from defaults and options, and makes the client only once every option has
// parsed.
Status browse(const Options& o) {
  CatalogQuery query;
  // The project command builds its revision from the same game version. Change both together, or
  // the two commands will judge releases against different versions.
  query.minecraft_version = "26.3";
  // The page size when --limit is absent.
  query.limit = 20;
  VANTOR_TRY(query.kind, probe::parse_kind(o.kind));
  query.text = o.text;
  if (o.offset) {
    VANTOR_TRY(query.offset, parse_u32(*o.offset, "--offset"));
  }
  if (o.limit) {
    VANTOR_TRY(query.limit, parse_u32(*o.limit, "--limit"));
  }
  query.compatible_only = o.compatible;
  VANTOR_TRY(auto client, catalog_client(o));
  VANTOR_TRY(auto page, browse_norvale_catalog(client, query));
  // This is the total the page reports, not a count of the rows printed below it.
  print_line(fmt::format("total: {}", page.total));
  for (const auto& project : page.projects)
    print_line(fmt::format("{}\t{}\t{}", project.id, quoted_text(project.name), project.downloads));
  return {};
}

// Lists every release of one project with the problem it has for the fixed revision. Releases with
// a problem are shown and not filtered out.
Status project(const Options& o, const std::string& id) {
  VANTOR_TRY(auto client, catalog_client(o));
  VANTOR_TRY(auto found, open_norvale_catalog_project(client, id));
  const NorvaleRevision revision = placeholder_revision("26.3");
  for (const auto& release : found.releases) {
    // A take-down reason comes from the catalog: shown quoted once it holds what a terminal
    // would act on.
    const std::string problem = revision_problem(release, revision).value_or("");
    // The version is always quoted, the problem only when it is not printable. A release without a
    // problem has an empty second column.
    print_line(fmt::format("{}\t{}", quoted_text(release.version),
                           is_printable_text(problem) ? problem : quoted_text(problem)));
  }
  return {};
}

// Options are taken before the subcommand is known, so an unreadable --services file fails even a
// plain check.
Status norvale_catalog_command(probe::Args& args) {
  VANTOR_TRY(const Options options, take_options(args));
  VANTOR_TRY(auto words, args.positional());
  // Check reads the file named as its second word. It ignores --catalog and makes no client.
  if (words.size() == 2 && words[0] == "check") {
    VANTOR_TRY(std::string bytes, read_catalog_file(words[1]));
    // A document that fails validation returns its error here, so "ok" is printed only for one
    // that passed.
    VANTOR_TRY_VOID(validate_norvale_catalog_value(bytes));
    print_line("ok");
    return {};
  }
  if (words.size() == 1 && words[0] == "browse") return browse(options);
  if (words.size() == 2 && words[0] == "project") return project(options, words[1]);
  return fail("usage: vantor-probe norvale catalog check FILE | browse ... | project ID");
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale catalog",
                     "check FILE | browse --kind K [--text T] [--offset N] [--limit N] "
                     "[--compatible] | project ID  (browse and project: [--catalog FILE] "
                     "[--services FILE] [--catalog-site URL] [--web-site URL] [--ca FILE] "
                     "[--connect-to HOST=IP:PORT]...)",
                     norvale_catalog_command);
