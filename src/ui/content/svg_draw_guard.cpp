/*
 * Puts a paint device between a renderer and a QImage, so that what each shape costs is weighed
 * before it is drawn. A painter opened on GuardedCanvas drives GuardedEngine, which mirrors the
 * painter's state into its own painter on the image and turns vector calls into paths for
 * draw_shape. Fill and stroke are charged separately to DrawGuard's running totals, so a shape's
 * fill may already be drawn when its stroke is refused. The first refusal sticks and later shapes
 * are skipped silently, so the caller must ask the guard at the end whether the picture is
 * complete.
 */
#include "ui/content/svg_draw_guard.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>
#include <atomic>
#include <vector>

#include "core/cancel_flag.h"
#include "platform/thread.h"

namespace vantor::ui::content {
namespace svg_draw {

namespace {

std::atomic<void (*)()> shape_hook{nullptr};

}  // namespace

// The deadline counts from construction in the CPU time of the constructing thread, so keep_going
// belongs on that same thread. Work done before drawing starts uses up the limit too; time spent
// waiting does not.
DrawGuard::DrawGuard(const SvgDrawLimits& limits, size_t path_total)
    : stop_(limits.stop),
      deadline_(platform::current_thread_cpu_time() + limits.cpu_limit),
      path_total_(path_total) {}

bool DrawGuard::keep_going() {
  if (failure_) return false;
  // Loaded once, so clearing the hook from another thread cannot slip in between the test and the
  // call. It runs before the clock is read, which makes the time it burns count for this very
  // shape.
  if (auto hook = shape_hook.load()) hook();
  if (stop_ && stop_->is_cancelled())
    failure_ = "Operation cancelled";
  else if (platform::current_thread_cpu_time() > deadline_)
    failure_ = "SVG preview took too long to draw";
  return !failure_;
}

namespace {

// The length of a path along its elements, curves by their control polygons (never shorter
// than the curve).
double outline_length(const QPainterPath& path) {
  double length = 0;
  for (int i = 1; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    // The jump to a new subpath draws nothing. A cubic's control points are elements of their own,
    // so the plain sum already follows its control polygon.
    if (e.isMoveTo()) continue;
    const QPainterPath::Element p = path.elementAt(i - 1);
    length += std::hypot(e.x - p.x, e.y - p.y);
  }
  return length;
}

// The rasterizer's work on one outline in output pixels on a canvas of `width` x `height`: each
// row holds a cell for every pixel an edge passes in it (at most a row's width of them), and
// placing each cell walks the row's sorted list. Curves count by their control polygons.
double row_work(const QPainterPath& outline, int width, int height) {
  // A difference array: an edge adds its cells at its first row and takes them off after its last.
  // The extra slot takes the removal for edges that reach the bottom row.
  std::vector<double> starts(static_cast<size_t>(height) + 1, 0.0);
  auto edge = [&](QPointF a, QPointF b) {
    if (a.y() > b.y()) std::swap(a, b);
    const double dy = b.y() - a.y(), dx = std::abs(b.x() - a.x());
    // Only rows on the canvas count. The small subtraction keeps an edge ending at `height` in the
    // last row, and an edge wholly above or below gets top > bottom and is dropped.
    const double top = std::max(a.y(), 0.0), bottom = std::min(b.y(), height - 1e-9);
    if (!(top <= bottom)) return;
    // An edge from (0,0) to (30,10) has 1 + 30/10 = 4 cells in each of rows 0 to 10. A flat edge
    // has them all in one row, hence the divisor of at least 1.
    const double per_row = 1 + dx / std::max(dy, 1.0);
    starts[static_cast<size_t>(top)] += per_row;
    starts[static_cast<size_t>(bottom) + 1] -= per_row;
  };
  QPointF first, last;
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element e = outline.elementAt(i);
    if (e.isMoveTo()) {
      // Filling closes an open subpath implicitly, so the closing edge is charged here, and after
      // the loop for the last subpath.
      if (i > 0) edge(last, first);
      first = last = e;
      continue;
    }
    edge(last, e);
    last = e;
  }
  edge(last, first);
  double work = 0, cells = 0;
  for (int row = 0; row < height; ++row) {
    cells += starts[static_cast<size_t>(row)];
    // The running sum is the row's cell count. Horizontal positions are not clipped above, so the
    // cap keeps edges beyond the sides from counting more than a row can hold.
    const double held = std::min(cells, width + 1.0);
    work += held * held;
  }
  return work;
}

// Forwards every call to a painter on the canvas once the guard has let the shape through.
class GuardedEngine final : public QPaintEngine {
 public:
  GuardedEngine(QImage& canvas, DrawGuard& guard)
      : QPaintEngine(QPaintEngine::AllFeatures), canvas_(canvas), guard_(guard) {}

  // The device passed in is ignored, since the drawing goes to the canvas. The inner painter holds
  // the image until end().
  bool begin(QPaintDevice*) override { return painter_.begin(&canvas_); }
  bool end() override { return painter_.end(); }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& state) override {
    const auto dirty = state.state();
    // The transform goes first because the clips below are read in the coordinates current when
    // they are set.
    if (dirty & DirtyTransform) painter_.setTransform(state.transform());
    if (dirty & DirtyPen) painter_.setPen(state.pen());
    if (dirty & DirtyBrush) painter_.setBrush(state.brush());
    if (dirty & DirtyBrushOrigin) painter_.setBrushOrigin(state.brushOrigin());
    if (dirty & DirtyFont) painter_.setFont(state.font());
    if (dirty & DirtyBackground) painter_.setBackground(state.backgroundBrush());
    if (dirty & DirtyBackgroundMode) painter_.setBackgroundMode(state.backgroundMode());
    if (dirty & DirtyHints) painter_.setRenderHints(state.renderHints());
    if (dirty & DirtyCompositionMode) painter_.setCompositionMode(state.compositionMode());
    if (dirty & DirtyOpacity) painter_.setOpacity(state.opacity());
    if (dirty & DirtyClipRegion) painter_.setClipRegion(state.clipRegion(), state.clipOperation());
    if (dirty & DirtyClipPath) painter_.setClipPath(state.clipPath(), state.clipOperation());
    // Comes after the clip setters, which switch clipping on themselves and would override a
    // disabled state.
    if (dirty & DirtyClipEnabled) painter_.setClipping(state.isClipEnabled());
  }

  void drawPath(const QPainterPath& path) override { draw_shape(path); }
  void drawRects(const QRectF* rects, int count) override {
    // A path for each rectangle: in a shared one, overlaps would cancel under the default odd-even
    // rule and the squared row cost would mix them.
    for (int i = 0; i < count; ++i) {
      QPainterPath path;
      path.addRect(rects[i]);
      draw_shape(path);
    }
  }
  void drawLines(const QLineF* lines, int count) override {
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
      path.moveTo(lines[i].p1());
      path.lineTo(lines[i].p2());
    }
    // Not fillable, or the current brush would be charged and applied to lines that enclose
    // nothing.
    draw_shape(path, false);
  }
  void drawEllipse(const QRectF& rect) override {
    QPainterPath path;
    path.addEllipse(rect);
    draw_shape(path);
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    if (count <= 0) return;
    QPainterPath path(points[0]);
    for (int i = 1; i < count; ++i) path.lineTo(points[i]);
    if (mode != PolylineMode) path.closeSubpath();
    path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
    draw_shape(path, mode != PolylineMode);
  }
  void drawPoints(const QPointF* points, int count) override {
    if (guard_.keep_going()) painter_.drawPoints(points, count);
  }
  void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override {
    if (guard_.keep_going()) painter_.drawPixmap(r, pixmap, source);
  }
  void drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                 Qt::ImageConversionFlags flags) override {
    if (guard_.keep_going()) painter_.drawImage(r, image, source, flags);
  }
  void drawTiledPixmap(const QRectF& r, const QPixmap& pixmap, const QPointF& offset) override {
    if (guard_.keep_going()) painter_.drawTiledPixmap(r, pixmap, offset);
  }
  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    if (guard_.keep_going()) painter_.drawTextItem(at, item);
  }

 private:
  void draw_shape(const QPainterPath& path, bool fillable = true) {
    if (!guard_.keep_going()) return;
    // Taken from the inner painter, which updateState keeps current.
    const QTransform transform = painter_.transform();
    const QPen pen = painter_.pen();
    const QBrush brush = painter_.brush();
    const bool stroked = pen.style() != Qt::NoPen && pen.brush().style() != Qt::NoBrush;
    const bool filled = fillable && brush.style() != Qt::NoBrush;
    if (!stroked && !filled) return;
    // Output pixels a unit of the shape's own space spans (the larger axis).
    const double scale = std::sqrt(std::max(std::abs(transform.determinant()), 0.0));
    // A pen 0.5 wide at scale 3 is 1.5 pixels and gets outlined; at scale 2 it is 1 pixel and
    // takes the thin path below.
    const double device_width =
        pen.isCosmetic() ? std::max(pen.widthF(), 1.0) : pen.widthF() * scale;
    QRectF bounds = transform.map(path).boundingRect();
    if (stroked) {
      const double margin = device_width / 2 * std::max(pen.miterLimit(), 1.0);
      bounds.adjust(-margin, -margin, margin, margin);
    }
    if (!guard_.within_bounds(bounds)) return;
    if (filled) fill(path, brush, transform);
    if (!stroked) return;
    const double length = outline_length(path) * (pen.isCosmetic() ? 1.0 : scale);
    if (pen.style() != Qt::SolidLine) {
      double period = 0;
      for (qreal dash : pen.dashPattern()) period += dash;
      // A pattern is in units of the pen's width; a thin pen dashes in pixels.
      period *= std::max(device_width, 1.0);
      // A 600-pixel outline with dashes 4 and 2 and a 2-pixel pen has a period of 12, so 50
      // segments are added. A zero period counts one segment per pixel.
      if (!guard_.add_segments(period > 0 ? length / period : length)) return;
    }
    if (device_width <= 1) {
      // Drawn along its length pixel by pixel, without an outline.
      if (!guard_.add_thin_length(length)) return;
      painter_.save();
      // The interior was filled above; a second fill would show through translucent brushes.
      painter_.setBrush(Qt::NoBrush);
      painter_.drawPath(path);
      painter_.restore();
      return;
    }
    // A pen that keeps its width whatever the scale outlines the shape in output pixels.
    QPainterPathStroker stroker(pen);
    // The mapped outline goes with an identity transform so that it is not transformed twice. The
    // other stays in the shape's space, where an uneven scale stretches the stroke with the shape.
    if (pen.isCosmetic())
      fill(stroker.createStroke(transform.map(path)), pen.brush(), QTransform());
    else
      fill(stroker.createStroke(path), pen.brush(), transform);
  }

  // Filled with the brush and no pen once its outline's rows are within the budget.
  void fill(QPainterPath outline, const QBrush& brush, const QTransform& transform) {
    // Asked again because building a stroke outline may itself have taken long.
    if (!guard_.keep_going()) return;
    if (!guard_.add_row_work(row_work(transform.map(outline), canvas_.width(), canvas_.height())))
      return;
    if (outline.fillRule() != Qt::OddEvenFill) outline.setFillRule(Qt::WindingFill);
    // The outer painter sends only changes, so pen, brush and transform must be put back or the
    // next shape would be drawn with the ones set here.
    painter_.save();
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(brush);
    painter_.setTransform(transform);
    painter_.drawPath(outline);
    painter_.restore();
  }

  QImage& canvas_;
  DrawGuard& guard_;
  QPainter painter_;
};

// The canvas as the renderer sees it: the image's size and resolution, drawn through the guard.
class GuardedCanvas final : public QPaintDevice {
 public:
  GuardedCanvas(QImage& canvas, DrawGuard& guard) : canvas_(canvas), engine_(canvas, guard) {}
  ~GuardedCanvas() override = default;
  // The painter needs a mutable engine from a const method, hence the `mutable` member; the device
  // owns it.
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return canvas_.width();
      case PdmHeight:
        return canvas_.height();
      case PdmWidthMM:
        return canvas_.widthMM();
      case PdmHeightMM:
        return canvas_.heightMM();
      case PdmNumColors:
        return canvas_.colorCount();
      case PdmDepth:
        return canvas_.depth();
      case PdmDpiX:
        return canvas_.logicalDpiX();
      case PdmDpiY:
        return canvas_.logicalDpiY();
      case PdmPhysicalDpiX:
        return canvas_.physicalDpiX();
      case PdmPhysicalDpiY:
        return canvas_.physicalDpiY();
      case PdmDevicePixelRatio:
        return 1;
      // The ratio in fixed point, so the scale itself means 1. Both forms must agree for one
      // device unit to stay one canvas pixel.
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    }
    return QPaintDevice::metric(metric);
  }

 private:
  QImage& canvas_;
  mutable GuardedEngine engine_;
};

}  // namespace

// Keeps references to both arguments, so they must outlive the device, and a painter on it must
// end before the device is destroyed.
std::unique_ptr<QPaintDevice> guarded_canvas(QImage& canvas, DrawGuard& guard) {
  return std::make_unique<GuardedCanvas>(canvas, guard);
}

}  // namespace svg_draw

// Process-wide: the hook stays in force for every guard until it is set back to null.
void set_svg_shape_hook_for_test(void (*hook)()) { svg_draw::shape_hook.store(hook); }

}  // namespace vantor::ui::content
