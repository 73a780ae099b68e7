#pragma once

// The options every companion subcommand shares: the key lists (--official-keys F,
// --legacy-keys F, else the ones built in), the services (--services FILE, else the ones built
// in), the instance id, the content kind, the input files they read and the catalog client
// primed from --catalog FILE.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
#include "game/norvale_catalog/catalog.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

namespace vantor::probe {

inline Result<std::string> read_input(const std::string& path) {
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(path, kInputCap));
  if (read.too_large) return fail(fmt::format("{}: larger than 16 MiB", path));
  return std::move(read.bytes);
}

inline Result<game::norvale::ReleaseKeyList> key_file(const std::optional<std::string>& path) {
  if (!path) return game::norvale::ReleaseKeyList{};
  VANTOR_TRY(const std::string text, read_input(*path));
  return add_error_context(game::norvale::parse_release_key_list(text), *path);
}

// The keys built in unless either list is given; a list that is not given is then empty.
inline Result<game::norvale::TrustKeys> trust_keys(Args& args) {
  const auto official = args.option("--official-keys");
  const auto legacy = args.option("--legacy-keys");
  if (!official && !legacy) return game::norvale::built_in_trust_keys();
  game::norvale::TrustKeys keys;
  VANTOR_TRY(keys.official, key_file(official));
  VANTOR_TRY(keys.legacy, key_file(legacy));
  return keys;
}

// The game-data directory named on the command line, made absolute as the launcher's own
// always is: the companion's programs run in directories of their own, where a relative path
// would name another place.
inline std::filesystem::path absolute_data_dir(const std::string& text) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(text, ec);
  return ec ? std::filesystem::path(text) : path;
}

inline Result<uint64_t> instance_id(Args& args) {
  auto text = args.option("--instance");
  if (!text) return fail("--instance ID is required");
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return fail("Invalid instance ID");
  return value;
}

inline Result<game::norvale::NorvaleServices> services_option(Args& args) {
  const auto path = args.option("--services");
  if (!path) return game::norvale::built_in_norvale_services();
  VANTOR_TRY(const std::string text, read_input(*path));
  return add_error_context(records::read_json_document<game::norvale::NorvaleServices>(text),
                           *path);
}

// One field of an output line: names and texts come from the files themselves, and a tab or
// line feed in one must not make a field or line of its own.
inline std::string one_line_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

inline Result<game::ContentKind> parse_kind(const std::optional<std::string>& text) {
  if (!text) return fail("--kind mod|resourcepack|shader is required");
  if (auto kind = game::parse_content_kind(*text)) return *kind;
  return fail(fmt::format("unknown kind {}", *text));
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
