#pragma once

// ui/model/: the pages' logic that needs no widget, which the probe and benchmarks run without Qt.

#include <cstdint>
#include <string>

namespace vantor::ui {

// Below 1024 the integer with " B"; else one decimal in KiB, MiB or GiB (powers of 1024).
// The unit is chosen before rounding, so 1,048,575 bytes read "1024.0 KiB".
std::string format_byte_size(uint64_t bytes);

}  // namespace vantor::ui
