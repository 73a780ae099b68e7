#pragma once

// SVG documents become PNG previews only after a walk of the whole document has shown them to
// be within fixed limits: nothing that fails the walk reaches the renderer.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error_chain.h"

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

// Checks, then draws with the built-in font only, at most 1536 pixels a side, never enlarged.
// Drawing holds every shape, in output pixels, to the layer bounds, counts dashes into the path
// budget and bounds the work of long strokes and fills.
Result<std::string> svg_preview_png(std::string_view source, const SvgDrawLimits& limits = {});
// TEST ONLY: runs before each shape is drawn (null: nothing), to make a draw slow.
void set_svg_shape_hook_for_test(void (*hook)());

// The copy of the document that the renderer gets once the walk has passed it: no document
// type, the built-in font everywhere, and no character of text that font cannot draw.
Result<std::string> svg_render_source(std::string_view source);

}  // namespace vantor::ui::content
