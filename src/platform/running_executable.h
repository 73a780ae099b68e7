#pragma once

#include <filesystem>

#include "core/error_chain.h"

namespace vantor::platform {

// The path of the running program's executable as the system gives it (already resolved).
Result<std::filesystem::path> running_executable_path();

}  // namespace vantor::platform
