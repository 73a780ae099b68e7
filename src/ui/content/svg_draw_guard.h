#pragma once

// What drawing an SVG preview may cost, held shape by shape while the renderer draws.
//
// The walk bounds what a document holds; what drawing it costs also depends on its geometry,
// which only the renderer works out: a dash pattern turns one segment into thousands, and the
// rasterizer keeps the cells of each row of one shape in a sorted list, so its work grows with
// the square of the edges a row crosses: one path of long edges crossing each other takes
// seconds where the same edges in separate shapes take milliseconds. So the renderer draws onto
// a device of our own, whose engine sees every shape in output pixels before it is drawn: it
// counts dashes into the path budget, holds each shape to the layer bounds, keeps the length
// of thin strokes and the rows' squared cell counts of outlines within budgets, and looks at
// the stop flag and the time before each shape.

#include <QRectF>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "ui/content/svg_limits.h"

class QImage;
class QPaintDevice;

namespace vantor::ui::content::svg_draw {

inline constexpr double kMaxLayerCoordinate = 65536;
// Thin strokes are drawn pixel by pixel along their length.
inline constexpr double kMaxThinStrokeLength = 16777216;
// Squared cells a row of the whole drawing's outlines may hold, summed over the rows: about
// half a second of the rasterizer's work.
inline constexpr double kMaxRowWork = 2.5e8;

class DrawGuard {
  static constexpr double kUnset = std::numeric_limits<double>::infinity();

 public:
  DrawGuard(const SvgDrawLimits& limits, size_t path_total);

  // Whether the next shape may be drawn: no failure yet, no stop raised, time left.
  bool keep_going();
  void refuse(const char* failure) {
    if (!failure_) failure_ = failure;
  }
  const char* failure() const { return failure_; }

  // Device bounds of one shape: each within the layer limits, and so is the drawing's whole.
  bool within_bounds(const QRectF& r) {
    auto fits = [](double v) { return std::isfinite(v) && std::abs(v) <= kMaxLayerCoordinate; };
    if (!fits(r.x()) || !fits(r.y()) || !fits(r.width()) || !fits(r.height()))
      return refuse("SVG layer bounds exceed preview limits"), false;
    left_ = std::min(left_, r.left());
    top_ = std::min(top_, r.top());
    right_ = std::max(right_, r.right());
    bottom_ = std::max(bottom_, r.bottom());
    if (!(right_ - left_ <= kMaxLayerCoordinate) || !(bottom_ - top_ <= kMaxLayerCoordinate))
      return refuse("SVG layer bounds exceed preview limits"), false;
    return true;
  }
  bool add_segments(double count) {
    path_total_ += count;
    if (!(path_total_ <= static_cast<double>(kMaxSvgPathCommands)))
      return refuse("SVG exceeds preview path complexity"), false;
    return true;
  }
  bool add_row_work(double work) {
    row_work_ += work;
    if (!(row_work_ <= kMaxRowWork)) return refuse("SVG exceeds preview path complexity"), false;
    return true;
  }
  bool add_thin_length(double length) {
    thin_length_ += length;
    if (!(thin_length_ <= kMaxThinStrokeLength))
      return refuse("SVG exceeds preview path complexity"), false;
    return true;
  }

 private:
  const CancelFlag* stop_;
  std::chrono::nanoseconds deadline_;
  double path_total_;
  double thin_length_ = 0;
  double row_work_ = 0;
  // What has been drawn so far, in output pixels.
  double left_ = kUnset, top_ = kUnset, right_ = -kUnset, bottom_ = -kUnset;
  const char* failure_ = nullptr;
};

// The canvas as the renderer sees it: `canvas`'s size and resolution, each shape drawn only
// once `guard` has let it through.
std::unique_ptr<QPaintDevice> guarded_canvas(QImage& canvas, DrawGuard& guard);

}  // namespace vantor::ui::content::svg_draw
