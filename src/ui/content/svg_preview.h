#pragma once

// SVG documents become PNG previews only after a walk of the whole document has shown them to
// be within fixed limits: nothing that fails the walk reaches the renderer.

#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "ui/content/svg_limits.h"

namespace vantor::ui::content {

// Checks, then draws with the built-in font only, at most 1536 pixels a side, never enlarged.
// Drawing holds every shape, in output pixels, to the layer bounds, counts dashes into the path
// budget and bounds the work of long strokes and fills.
Result<std::string> svg_preview_png(std::string_view source, const SvgDrawLimits& limits = {});

// The copy of the document that the renderer gets once the walk has passed it: no document
// type, the built-in font everywhere, and no character of text that font cannot draw.
Result<std::string> svg_render_source(std::string_view source);

}  // namespace vantor::ui::content
