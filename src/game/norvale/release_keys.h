#pragma once

// The two release key lists, compiled in from the files the build was configured with
// (cmake/norvale_keys.cmake); an unconfigured build carries empty lists.

#include <cstddef>
#include <span>

namespace vantor::game::norvale {

// OFFICIAL_RELEASE_KEYS: the companion project's official release keys, tried first.
std::span<const std::byte> official_release_keys();
// LEGACY_RELEASE_KEYS: the keys of the companion's offline launcher releases, tried second.
std::span<const std::byte> legacy_release_keys();

}  // namespace vantor::game::norvale
