#pragma once

namespace vantor::launcher_state {

struct LauncherState;

// Starts what start_launcher_state leaves for after the main window's first frame, so that no
// transfer competes with building it: the game service's version list load, unless it was
// started already (a service made later starts its own, the new-instance form asks for it),
// and, on a worker, the content changes that crashed runs left in the listed instances,
// finished or walked back unless a live process holds their lock. The window calls it once.
void start_after_first_frame(LauncherState& state);

}  // namespace vantor::launcher_state
