#pragma once

// Hands the modpack import the content module's priming of the metadata caches and the
// recording of known identities. Called once at start-up.

namespace vantor::game::content {

void install_modpack_import_hooks();

}  // namespace vantor::game::content
