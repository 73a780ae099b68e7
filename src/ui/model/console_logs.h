#pragma once

#include <memory>

#include "ui/model/console_view.h"

namespace vantor::ui {

// The logs where the launcher writes them: instances/<id>/launcher.log and installer.log.
// Reads the last byte-limit bytes, with invalid UTF-8 replaced.
std::shared_ptr<ConsoleLogSource> instance_log_files();

}  // namespace vantor::ui
