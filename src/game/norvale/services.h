#pragma once

// The addresses the companion client support talks to. The four public services have their
// well-known defaults; what belongs to the companion project (repositories, sites, relay,
// skin host) is the maker's to configure and empty in a build that was not configured.

#include <string>
#include <string_view>
#include <tuple>

#include "core/error_chain.h"
#include "records/json.h"

namespace vantor::game::norvale {

inline constexpr std::string_view kNotConfigured = "not configured in this build";

struct NorvaleServices {
  std::string github_api = "https://api.github.com";
  std::string github_download = "https://github.com";
  std::string github_raw = "https://raw.githubusercontent.com";
  std::string package_metadata = "https://piston-meta.mojang.com";
  std::string official_repository;  // owner/name
  std::string legacy_repository;    // owner/name
  std::string catalog_site;         // index at <catalog_site>norvale-mods/index.json
  std::string web_site;             // pages at <web_site>mods/<id>
  std::string relay_host;
  std::string skin_host;
  friend bool operator==(const NorvaleServices&, const NorvaleServices&) = default;
};

// The values this build was configured with.
NorvaleServices built_in_norvale_services();

// Fails with "<what>: not configured in this build" when `value` is empty, so that nothing
// is asked of a host that was never given.
Status require_configured(std::string_view value, std::string_view what);

// The same for the repository that the release files of a build (legacy or not) come from.
Status require_release_repository(const NorvaleServices& services, bool legacy);

}  // namespace vantor::game::norvale

// Every member may be left out (its built-in default stays); unknown members are refused so
// that a misspelt address cannot silently fall back to the default.
template <>
struct vantor::records::JsonRecord<vantor::game::norvale::NorvaleServices> {
  using T = vantor::game::norvale::NorvaleServices;
  static constexpr std::string_view name = "NorvaleServices";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      defaulted("github_api", &T::github_api),
      defaulted("github_download", &T::github_download),
      defaulted("github_raw", &T::github_raw),
      defaulted("package_metadata", &T::package_metadata),
      defaulted("official_repository", &T::official_repository),
      defaulted("legacy_repository", &T::legacy_repository),
      defaulted("catalog_site", &T::catalog_site),
      defaulted("web_site", &T::web_site),
      defaulted("relay_host", &T::relay_host),
      defaulted("skin_host", &T::skin_host),
  };
};
