#pragma once

#include <cstddef>
#include <span>

namespace vantor::game::norvale_lumwing {

// The mix-in texts of resources/lumwing, embedded when the program is built.
std::span<const std::byte> mixin_manifest_text();
std::span<const std::byte> mixin_textures_text();
std::span<const std::byte> mixin_unpack_text();
std::span<const std::byte> mixin_own_text();
std::span<const std::byte> mixin_services_text();
std::span<const std::byte> mixin_download_text();
std::span<const std::byte> mixin_cache_text();
std::span<const std::byte> mixin_lookup_text();
std::span<const std::byte> mixin_relay_text();
std::span<const std::byte> mixin_relay_resolve_text();

}  // namespace vantor::game::norvale_lumwing
