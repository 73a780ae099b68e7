#pragma once

#include "core/error_chain.h"
#include "launcher_update/start_mode.h"

namespace vantor::ui {

// Sets the process identity, creates the UI application and runs it until the last window
// closes. argc/argv are handed to the toolkit untouched.
Status run_launcher_ui(const launcher_update::StartMode& mode, int& argc, char** argv);

}  // namespace vantor::ui
