#pragma once

// The neighbours a run uses until the installation backend and the account code are wired
// in: a game service that offers nothing and never installs, an account side that is signed
// out (or holds a session that only exists in memory), and a build check that refuses.

#include "launcher_state/launcher_state.h"

namespace vantor::launcher_state {

struct InertOptions {
  // The account side reports a usable session (for checks of the signed-in paths).
  bool signed_in = false;
};

LauncherServices inert_launcher_services(InertOptions options = {});

}  // namespace vantor::launcher_state
