/*
 * Scales a raster by area averaging, one axis at a time. box_spans works out which source
 * positions each target position covers and with what weight. resample_samples blends a source row
 * across into a one-row buffer, then adds it to the target row with the vertical weights.
 * resample_box picks the 8-bit or 16-bit vector and leaves the other one empty in the result.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "game/image_http/raster.h"

namespace vantor::game::image_http {

namespace {

// For each output position, the source pixels it covers with their covered fractions.
struct Span {
  // The source index that weights[0] belongs to; the following weights belong to consecutive
  // indexes.
  size_t first = 0;
  std::vector<double> weights;
};

// For 3 source and 2 target positions the scale is 1.5: position 0 covers all of pixel 0 and half
// of pixel 1, giving weights 2/3 and 1/3, and position 1 covers the other half and pixel 2.
std::vector<Span> box_spans(uint32_t source, uint32_t target) {
  std::vector<Span> spans(target);
  const double scale = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double begin = i * scale, end = (i + 1) * scale;
    Span& span = spans[i];
    span.first = static_cast<size_t>(std::floor(begin));
    // The test against source keeps the index inside the image even if rounding puts end slightly
    // past the edge.
    for (size_t s = span.first; s < source && static_cast<double>(s) < end; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(begin, s);
      if (covered > 0)
        span.weights.push_back(covered);
      else if (span.weights.empty())
        span.first = s + 1;
    }
    // Dividing by the total makes the weights sum to 1, so a flat colour keeps its value at any
    // scale.
    double total = 0;
    for (double w : span.weights) total += w;
    for (double& w : span.weights) w /= total;
  }
  return spans;
}

}  // namespace

namespace {

template <class Sample>
void resample_samples(const Raster& in, const std::vector<Sample>& from, Raster& out,
                      std::vector<Sample>& to) {
  const uint32_t ch = in.channels, width = out.width, height = out.height;
  const auto xs = box_spans(in.width, width);
  const auto ys = box_spans(in.height, height);
  to.resize(size_t{width} * height * ch);
  const double max = in.sixteen_bit ? 65535 : 255;
  // One source row resampled across, kept while consecutive target rows need it.
  std::vector<double> across(size_t{width} * ch);
  std::vector<double> sums(size_t{width} * ch);
  // No real row has this index, so the first request always fills the buffer.
  size_t across_row = SIZE_MAX;
  auto resample_row = [&](size_t y) {
    if (across_row == y) return;
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < ch; ++c) {
        double sum = 0;
        for (size_t k = 0; k < xs[x].weights.size(); ++k)
          sum += xs[x].weights[k] * from[(y * in.width + xs[x].first + k) * ch + c];
        across[size_t{x} * ch + c] = sum;
      }
    across_row = y;
  };
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (size_t k = 0; k < ys[y].weights.size(); ++k) {
      resample_row(ys[y].first + k);
      for (size_t i = 0; i < sums.size(); ++i) sums[i] += ys[y].weights[k] * across[i];
    }
    // Sums stay in floating point until here, so each sample is rounded once; the clamp keeps the
    // cast within the sample type.
    for (size_t i = 0; i < sums.size(); ++i)
      to[size_t{y} * width * ch + i] =
          static_cast<Sample>(std::clamp(std::round(sums[i]), 0.0, max));
  }
}

}  // namespace

Raster resample_box(const Raster& in, uint32_t width, uint32_t height) {
  Raster out;
  out.width = width;
  out.height = height;
  out.channels = in.channels;
  out.sixteen_bit = in.sixteen_bit;
  if (in.sixteen_bit)
    resample_samples(in, in.wide, out, out.wide);
  else
    resample_samples(in, in.samples, out, out.samples);
  return out;
}

}  // namespace vantor::game::image_http
