#pragma once

#include "core/error_chain.h"
#include "game/minecraft/launch_command.h"
#include "game/minecraft/vanilla_install.h"

namespace vantor::game::minecraft {

// What the command line needs of an installed game: the argument lists with their rules applied
// for this platform (placeholders kept), the client jar and the logging configuration.
Result<LaunchInstallation> launch_installation_of(const GameInstallation& installation);

}  // namespace vantor::game::minecraft
