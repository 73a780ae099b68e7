#pragma once

// Where content folders keep their metadata cache, which no archive or pack may supply.

#include <string_view>

namespace vantor::game::instance_archive {

// A path inside the metadata cache of a content folder (mods/.index/...). The first component
// is compared as given; callers that ignore case lower-case the path first.
bool is_content_cache_path(std::string_view path);

}  // namespace vantor::game::instance_archive
