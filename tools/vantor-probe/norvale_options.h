#pragma once

// Option readings that the companion subcommands share: input files, the services of
// --services FILE, --instance ID, and the catalog client primed from --catalog FILE.

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/norvale/services.h"
#include "game/norvale_catalog/catalog.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

namespace vantor::probe {

inline Result<std::string> read_norvale_input(const std::string& path) {
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(path, kInputCap));
  if (read.too_large) return fail(fmt::format("{}: larger than 16 MiB", path));
  return std::move(read.bytes);
}

// The services built in, or those of --services FILE.
inline Result<game::norvale::NorvaleServices> norvale_services_option(Args& args) {
  const auto path = args.option("--services");
  if (!path) return game::norvale::built_in_norvale_services();
  VANTOR_TRY(const std::string text, read_norvale_input(*path));
  return add_error_context(records::read_json_document<game::norvale::NorvaleServices>(text),
                           *path);
}

inline Result<uint64_t> norvale_instance_option(Args& args) {
  auto text = args.option("--instance");
  if (!text) return fail("--instance ID is required");
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return fail("Invalid instance ID");
  return value;
}

inline Result<std::string> read_catalog_file(const std::string& path) {
  // One byte over the cap is enough for the check to refuse the document by its size.
  VANTOR_TRY(auto read,
             platform::read_file_capped(path, game::norvale_catalog::kCatalogByteCap + 1));
  return std::move(read.bytes);
}

// The client of the sites with a cache of its own, primed from `catalog` when one is given so
// that nothing is fetched.
inline Result<game::norvale_catalog::NorvaleCatalogClient> norvale_catalog_probe_client(
    const std::optional<std::string>& catalog, const game::norvale_catalog::CatalogSites& sites,
    const game::download::HttpTestOptions& test, SharedCancelFlag cancel = make_cancel_flag()) {
  using namespace game::norvale_catalog;
  VANTOR_TRY(auto client, norvale_catalog_client(std::move(cancel), sites, test,
                                                 std::make_shared<CatalogCache>()));
  if (catalog) {
    VANTOR_TRY(std::string bytes, read_catalog_file(*catalog));
    if (bytes.size() > kCatalogByteCap) return fail("Norvale catalog exceeds 16 MiB");
    VANTOR_TRY(auto read, read_norvale_catalog(std::move(bytes), sites.web_site));
    client.cache->store(std::move(read));
  }
  return client;
}

}  // namespace vantor::probe
