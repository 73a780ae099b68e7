// Project pictures as the image client turns them into previews: 200 icons of the kinds a
// catalog serves (PNG, JPEG, WebP and SVG, 64 to 512 pixels a side), each made into a PNG by
// our path (signature, checked decode, SVG walk, PNG encode) against Qt's own QImageReader
// and QImage::save(PNG) on the same bytes, in this process, pair by pair, with the side that
// goes first alternating.
//
// Then the pictures a hostile catalog serves, each in a child process of its own so that its
// CPU time and the growth of its peak resident memory are its own: SVG documents whose drawing
// the walk alone does not bound (a long stroked path, a dash bomb, a path of long edges filled),
// and a 4096 x 4096 PNG at the decode limit. Ours (checked, bounded, refused in words when past
// a bound) against Qt's reader drawing or decoding the same bytes unbounded.
//
// usage: image_preview_bench [--pairs N] [--icons N] [--hostile-pairs N]
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "paired_runs.h"
#include "ui/content/preview_image.h"

namespace {

struct Icon {
  const char* format;
  int side;
  std::string bytes;
};

// A drawing with what icons have: a gradient, curves, a transparent corner, hard edges.
QImage drawing(int side, int seed) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, side, side);
  fill.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 200, 230));
  fill.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 160, 90));
  p.setBrush(fill);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9), side / 6.0,
                    side / 6.0);
  QPainterPath blade;
  blade.moveTo(side * 0.2, side * 0.8);
  blade.cubicTo(side * 0.3, side * 0.2, side * 0.7, side * 0.1, side * 0.85, side * 0.25);
  blade.lineTo(side * 0.5, side * 0.75);
  blade.closeSubpath();
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawPath(blade);
  p.setBrush(QColor(20, 20, 30));
  for (int i = 0; i < 6; ++i)
    p.drawRect(QRectF(side * (0.15 + 0.12 * i), side * 0.82, side * 0.08, side * 0.08));
  return image;
}

std::string encoded(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format, quality)) {
    std::fprintf(stderr, "could not make a %s icon\n", format);
    std::exit(1);
  }
  return out.toStdString();
}

std::string svg_icon(int side, int seed) {
  const int hue = (seed * 37) % 360;
  char out[1400];
  std::snprintf(out, sizeof out,
                "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
                "viewBox='0 0 100 100'><defs><linearGradient id='g' x1='0' y1='0' x2='1' "
                "y2='1'><stop offset='0' stop-color='hsl(%d,70%%,60%%)'/><stop offset='1' "
                "stop-color='hsl(%d,50%%,25%%)'/></linearGradient></defs>"
                "<rect x='5' y='5' width='90' height='90' rx='16' fill='url(#g)'/>"
                "<path d='M20 80 C30 20 70 10 85 25 L50 75 Z' fill='#fff' fill-opacity='0.8'/>"
                "<circle cx='70' cy='70' r='12' fill='none' stroke='#123' stroke-width='4'/>"
                "<g fill='#141e'><rect x='15' y='84' width='8' height='8'/><rect x='27' y='84' "
                "width='8' height='8'/><rect x='39' y='84' width='8' height='8'/></g></svg>",
                side, side, hue, (hue + 120) % 360);
  return out;
}

std::vector<Icon> make_icons(size_t count) {
  static const int sides[] = {64, 96, 128, 192, 256, 400, 512};
  static const char* formats[] = {"PNG", "JPEG", "WEBP", "SVG"};
  std::vector<Icon> icons;
  for (size_t i = 0; i < count; ++i) {
    const int side = sides[i % 7];
    const char* format = formats[i % 4];
    const int seed = static_cast<int>(i);
    std::string bytes;
    if (format == std::string("SVG"))
      bytes = svg_icon(side, seed);
    else if (format == std::string("JPEG"))
      bytes = encoded(drawing(side, seed).convertToFormat(QImage::Format_RGB32), "JPEG", 90);
    else
      bytes = encoded(drawing(side, seed), format, format == std::string("WEBP") ? 85 : -1);
    icons.push_back({format, side, std::move(bytes)});
  }
  return icons;
}

// Ours: the client's conversion of fetched bytes.
size_t ours(const std::vector<Icon>& icons) {
  size_t bytes = 0;
  for (const Icon& icon : icons) {
    auto png = vantor::ui::content::preview_png_from_bytes(icon.bytes);
    if (!png) {
      std::fprintf(stderr, "ours refused a %s icon: %s\n", icon.format,
                   png.error().full_text().c_str());
      std::exit(1);
    }
    bytes += png->size();
  }
  return bytes;
}

// The reference: Qt reads the same bytes with its own plugins and writes PNG.
size_t reference(const std::vector<Icon>& icons) {
  size_t bytes = 0;
  for (const Icon& icon : icons) {
    QByteArray in =
        QByteArray::fromRawData(icon.bytes.data(), static_cast<qsizetype>(icon.bytes.size()));
    QBuffer source(&in);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const QImage image = reader.read();
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&out, "PNG")) {
      std::fprintf(stderr, "Qt could not read a %s icon: %s\n", icon.format,
                   reader.errorString().toUtf8().constData());
      std::exit(1);
    }
    bytes += static_cast<size_t>(png.size());
  }
  return bytes;
}

// ---- Hostile pictures

// One path of `segments` segments whose ends spread over a 1536-pixel canvas.
std::string spread_svg(size_t segments, const char* attributes) {
  std::string d = "M0 0";
  for (size_t i = 1; i <= segments; ++i)
    d += " L" + std::to_string(37 * i % 1536) + " " + std::to_string(91 * i % 1536);
  return "<svg xmlns='http://www.w3.org/2000/svg' width='1536' height='1536'><path d='" + d + "' " +
         attributes + "/></svg>";
}

std::string big_png() {
  QImage image(4096, 4096, QImage::Format_ARGB32);
  image.fill(QColor(200, 120, 40, 230));
  return encoded(image, "PNG", -1);
}

struct ChildCost {
  double cpu = 0;
  long peak_kib = 0;  // growth of the peak resident set
  char outcome[160] = {};
};

// `work` in a forked child: its CPU time, its growth of the peak resident set and its outcome.
template <class F>
ChildCost in_child(F work) {
  int ends[2];
  if (pipe(ends) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    ChildCost cost;
    const rusage before = bench::self_usage();
    const std::string outcome = work();
    const rusage after = bench::self_usage();
    cost.cpu = bench::cpu_seconds(after) - bench::cpu_seconds(before);
    cost.peak_kib = after.ru_maxrss - before.ru_maxrss;
    std::snprintf(cost.outcome, sizeof cost.outcome, "%s", outcome.c_str());
    _exit(write(ends[1], &cost, sizeof cost) == sizeof cost ? 0 : 1);
  }
  close(ends[1]);
  ChildCost cost;
  if (read(ends[0], &cost, sizeof cost) != sizeof cost) std::snprintf(cost.outcome, 16, "lost");
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return cost;
}

std::string ours_outcome(const std::string& bytes) {
  auto png = vantor::ui::content::preview_png_from_bytes(bytes);
  return png ? "preview of " + std::to_string(png->size()) + " bytes" : png.error().full_text();
}

// Qt's reader as an application would use it for a preview: read, fit into 1536, write PNG.
std::string qt_outcome(const std::string& bytes) {
  QByteArray in = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer source(&in);
  source.open(QIODevice::ReadOnly);
  QImageReader reader(&source);
  QImage image = reader.read();
  if (image.isNull()) return "refused: " + reader.errorString().toStdString();
  if (image.width() > 1536 || image.height() > 1536)
    image = image.scaled(1536, 1536, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return "preview of " + std::to_string(png.size()) + " bytes";
}

void hostile_section(const char* title, const std::string& bytes, size_t pairs) {
  std::printf("%s (%zu bytes)\n", title, bytes.size());
  double worst_cpu = 0, worst_ratio = 0;
  long worst_peak = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const ChildCost mine = in_child([&] { return ours_outcome(bytes); });
    const ChildCost theirs = in_child([&] { return qt_outcome(bytes); });
    std::printf("  pair %zu: ours cpu %.3f s, peak +%.1f MiB (%s)\n", i + 1, mine.cpu,
                static_cast<double>(mine.peak_kib) / 1024, mine.outcome);
    std::printf("          Qt   cpu %.3f s, peak +%.1f MiB (%s)\n", theirs.cpu,
                static_cast<double>(theirs.peak_kib) / 1024, theirs.outcome);
    worst_cpu = std::max(worst_cpu, mine.cpu);
    worst_peak = std::max(worst_peak, mine.peak_kib);
    if (theirs.cpu > 0) worst_ratio = std::max(worst_ratio, mine.cpu / theirs.cpu);
  }
  std::printf(
      "  ours worst: cpu %.3f s (goal: <= 2 s), cpu ratio to Qt %.2f (goal: <= 1.5), peak +%.1f "
      "MiB (goal: <= 64 MiB decode + 24 MiB preview)\n",
      worst_cpu, worst_ratio, static_cast<double>(worst_peak) / 1024);
  bench::print_goal(title, "worst cpu, s", worst_cpu, 2.0);
  bench::print_goal(title, "worst cpu ratio to Qt", worst_ratio, 1.5);
  bench::print_goal(title, "worst peak growth, MiB", static_cast<double>(worst_peak) / 1024,
                    64 + 24);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);
  const size_t count = bench::option(argc, argv, "--icons", 200);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  bench::print_machine();

  const std::vector<Icon> icons = make_icons(count);
  size_t input = 0;
  for (const Icon& icon : icons) input += icon.bytes.size();
  std::printf("%zu icons, %zu bytes in all (PNG, JPEG, WebP, SVG; 64 to 512 px)\n", icons.size(),
              input);
  // One unrecorded pair warms both sides: plugins loaded, tables built, caches filled.
  std::printf("PNG out: ours %zu bytes, Qt %zu bytes\n", ours(icons), reference(icons));

  // Where the time goes, format by format, one run of each side.
  for (const char* format : {"PNG", "JPEG", "WEBP", "SVG"}) {
    std::vector<Icon> some;
    for (const Icon& icon : icons)
      if (icon.format == std::string(format)) some.push_back(icon);
    bench::Stopwatch ours_clock;
    ours(some);
    const double ours_time = ours_clock.read().wall;
    bench::Stopwatch reference_clock;
    reference(some);
    std::printf("%s: %zu icons, ours %.1f ms, Qt %.1f ms\n", format, some.size(), ours_time * 1000,
                reference_clock.read().wall * 1000);
  }

  bench::PairedRuns runs("icons to PNG previews", "ours", "QImageReader+save");
  for (size_t i = 0; i < pairs; ++i) {
    bench::Sample mine, theirs;
    auto time_ours = [&] {
      bench::Stopwatch clock;
      ours(icons);
      mine = clock.read();
    };
    auto time_reference = [&] {
      bench::Stopwatch clock;
      reference(icons);
      theirs = clock.read();
    };
    if (i % 2 == 0) {
      time_ours();
      time_reference();
    } else {
      time_reference();
      time_ours();
    }
    runs.add(mine, theirs);
  }
  runs.summary("<= 1.5");
  runs.cpu_goal(1.0);

  const size_t hostile_pairs = bench::option(argc, argv, "--hostile-pairs", 1);
  hostile_section("hostile SVG: one stroked path of 5,000 long segments",
                  spread_svg(5000, "fill='none' stroke='black' stroke-width='3'"), hostile_pairs);
  hostile_section("hostile SVG: 2,000 segments dashed every half pixel",
                  spread_svg(2000,
                             "fill='none' stroke='black' stroke-width='3' "
                             "stroke-dasharray='0.5'"),
                  hostile_pairs);
  hostile_section("hostile SVG: one filled path of 10,000 long edges",
                  spread_svg(10000, "fill='black'"), hostile_pairs);
  hostile_section("PNG 4096 x 4096 at the decode limit", big_png(),
                  std::max<size_t>(3, hostile_pairs));
  return 0;
}
