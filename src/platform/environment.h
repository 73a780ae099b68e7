#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantor::platform {

// The launcher's own environment as name/value pairs, in the order the system keeps it.
std::vector<std::pair<std::string, std::string>> current_environment();

}  // namespace vantor::platform
