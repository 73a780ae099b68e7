#pragma once

// game/instance_archive/: exporting an instance to the launcher's own archive format.

// The path rules of files carried by an instance archive.

#include <string_view>

#include "core/error_chain.h"
#include "game/instance_archive/content_cache_path.h"

namespace vantor::game::instance_archive {

// The relative-path rule, then what an archive may not supply: content caches, the shared game
// and runtime folders, the launcher's own working folders and metadata.
Status validate_archive_file_path(std::string_view path);

}  // namespace vantor::game::instance_archive
