#pragma once

// Release versions of the launcher: MAJOR.MINOR.PATCH with an optional "-" pre-release and
// "+" build part (Semantic Versioning 2.0.0), numeric parts without leading zeros.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::launcher_update {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The whole text as one version; the message names what is wrong and where.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vantor::launcher_update
