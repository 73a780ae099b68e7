#pragma once

// Atomic publish of an owned document: the bytes go into a new role-prefixed temporary
// file beside the target, which is then renamed over it.

#include <filesystem>
#include <string_view>

#include "core/error_chain.h"
#include "platform/files.h"

namespace vantor::records {

struct PublishOptions {
  // Creates the target's parent directory when missing; owners that require it to exist
  // check it themselves and pass false.
  bool create_parent = true;
  // Flushes the file to disk before the rename and the directory after it.
  bool flush = false;
};

// On any failure the temporary file is gone and the target is unchanged. When too many
// temporary names clash, fails with "too many temporary files exist". A value means the new
// document is in place; with `flush`, a failed flush of the directory after the rename is
// reported in it (in place, not yet durable), never as a failure.
Result<platform::Persisted> publish_json(const std::filesystem::path& target,
                                         std::string_view bytes, std::string_view role_prefix,
                                         PublishOptions options = {});

}  // namespace vantor::records
