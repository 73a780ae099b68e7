#pragma once

// The fixed limits an SVG preview is checked and drawn within.

#include <chrono>
#include <cstddef>

namespace vantor {
class CancelFlag;
}

namespace vantor::ui::content {

inline constexpr size_t kMaxSvgBytes = 524288;
inline constexpr size_t kMaxSvgNodes = 4096;
inline constexpr size_t kMaxSvgDepth = 32;
inline constexpr size_t kMaxSvgTextBytes = 8192;
inline constexpr size_t kMaxSvgPathCommands = 100000;
inline constexpr double kMaxSvgSide = 4096;

// Thread CPU time one document may take to check and draw.
inline constexpr std::chrono::milliseconds kSvgCpuLimit = std::chrono::seconds(2);

// What ends a draw under way: a raised stop ("Operation cancelled"), or more than `cpu_limit`
// of the thread's time ("SVG preview took too long to draw").
struct SvgDrawLimits {
  const CancelFlag* stop = nullptr;
  std::chrono::nanoseconds cpu_limit = kSvgCpuLimit;
};

// TEST ONLY: runs before each shape is drawn (null: nothing), to make a draw slow.
void set_svg_shape_hook_for_test(void (*hook)());

}  // namespace vantor::ui::content
