#pragma once

// The options every companion subcommand shares: the key lists (--official-keys F,
// --legacy-keys F, else the ones built in), the services (--services FILE, else the ones built
// in), the instance id and the input files they read.

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>

#include "core/error_chain.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/services.h"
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

}  // namespace vantor::probe
