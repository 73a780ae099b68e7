#pragma once

// SVG documents become PNG previews only after a walk of the whole document has shown them to
// be within fixed limits: nothing that fails the walk reaches the renderer.

#include <string>
#include <string_view>

#include "core/error_chain.h"

namespace vantor::ui::content {

inline constexpr size_t kMaxSvgBytes = 524288;
inline constexpr size_t kMaxSvgNodes = 4096;
inline constexpr size_t kMaxSvgDepth = 32;
inline constexpr size_t kMaxSvgTextBytes = 8192;
inline constexpr size_t kMaxSvgPathCommands = 100000;
inline constexpr double kMaxSvgSide = 4096;

// Checks, then draws with the built-in font only, at most 1536 pixels a side, never enlarged.
Result<std::string> svg_preview_png(std::string_view source);
// The copy of the document that the renderer gets once the walk has passed it: no document
// type, the built-in font everywhere, and no character of text that font cannot draw.
Result<std::string> svg_render_source(std::string_view source);

}  // namespace vantor::ui::content
