#pragma once

// A loader's Maven repositories on one loopback server: files registered under their real
// URLs (a query included) for the loader hosts, and a log of every URL asked for.

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "support/fake_game_mirror.h"

namespace vantor::test {

class LoaderMavenFake : public FakeGameMirror {
 public:
  LoaderMavenFake();
  // The loader hosts here, with one attempt per request; with a mirror, the game maker's
  // hosts go to the mirror.
  game::download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag(),
                                        const FakeGameMirror* mirror = nullptr) const;
};

}  // namespace vantor::test
