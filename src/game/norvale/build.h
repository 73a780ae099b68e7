#pragma once

#include <string>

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
