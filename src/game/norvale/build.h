#pragma once

// game/norvale/: companion client builds: the feed, trust, installation, readiness and launch.

#include <string>
#include <tuple>

#include "records/json.h"

namespace vantor::game::norvale {

// One signed companion client build. The four texts are carried unchanged; the build trust
// check reads `checksums` and `signature`.
struct Build {
  std::string version;
  std::string tag;
  std::string checksums;
  std::string signature;

  friend bool operator==(const Build&, const Build&) = default;
};

}  // namespace vantor::game::norvale

// Every reading path refuses keys the record does not define.
template <>
struct vantor::records::JsonRecord<vantor::game::norvale::Build> {
  using B = vantor::game::norvale::Build;
  static constexpr std::string_view name = "Build";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required("version", &B::version),
      required("tag", &B::tag),
      required("checksums", &B::checksums),
      required("signature", &B::signature),
  };
};
