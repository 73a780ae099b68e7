/*
 * Formats a byte count in the largest unit it reaches: 1536 reads "1.5 KiB". GiB is the last unit,
 * so 2 TiB reads "2048.0 GiB".
 */
#include "ui/model/byte_size.h"

#include <fmt/format.h>

namespace vantor::ui {

std::string format_byte_size(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB * 1024;
  constexpr uint64_t kGiB = kMiB * 1024;
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / kKiB);
  if (bytes < kGiB) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
}

}  // namespace vantor::ui
