#pragma once

// game/norvale_lumwing/: the Lumwing skin and relay mix-in of companion builds.

// The Lumwing source mix-in: ten texts in the companion client's source language that every
// native build carries, so the compiled client takes skins and capes from the Lumwing service
// through the launcher and reaches secure WebSocket relays through the relay bridge.

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::game::norvale_lumwing {

// The directory of the build input the texts are written into.
inline constexpr std::string_view kLumwingMixinDir = "vantor_lumwing";
inline constexpr size_t kLumwingMixinFileCount = 10;

struct MixinFile {
  std::string_view name;
  std::string_view text;
};

// The file table, in its order (the order is part of the fingerprint); the texts are the
// program's own, byte for byte.
std::span<const MixinFile> lumwing_mixin_files();

// SHA-256 over each entry in order: its name, the text's length as 8 bytes little-endian,
// the text; 64 lower-case hexadecimal digits.
std::string mixin_fingerprint(std::span<const MixinFile> files);

// mixin_fingerprint of the program's own table, computed once per process.
const std::string& lumwing_mixin_fingerprint();

// Writes the ten files into `<build_input>/vantor_lumwing`, each through a temporary file and
// a rename, so an interrupted write never leaves a half text under a mix-in name.
Status write_lumwing_mixin(const std::filesystem::path& build_input);

}  // namespace vantor::game::norvale_lumwing
