#pragma once

#include <cstddef>
#include <span>

namespace vantor::game::accounts {

// The bytes of bootstrap.jar, compiled from java/lumwing-bootstrap when the program is built.
std::span<const std::byte> built_in_bootstrap_jar();

}  // namespace vantor::game::accounts
