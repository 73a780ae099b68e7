// The content browser's result list with 5,000 results, scrolled from end to end with a
// repaint at every step, against a plain QListView over a QStandardItemModel holding the same
// rows (title, tooltip, the same placeholder icon) with the toolkit's own delegate. Both run
// offscreen in one process, pair by pair. Goal: at most 1.5 times the reference.
#include <fmt/format.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <cstdio>

#include "paired_runs.h"
#include "ui/content/content_state.h"
#include "ui/content/picker/catalog_list.h"
#include "ui/theme.h"

namespace {

using vantor::ui::content::CatalogHit;

constexpr int kSide = 32;

// Scrolls `view` from the top to the end, one viewport at a time, repainting each step.
void scroll_through(QListView& view) {
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  const int step = std::max(1, view.viewport()->height());
  for (int at = 0;; at += step) {
    bar->setValue(std::min(at, bar->maximum()));
    view.viewport()->repaint();
    if (at >= bar->maximum()) break;
  }
}

void prepare(QListView& view) {
  view.resize(420, 640);
  view.setUniformItemSizes(true);
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view.show();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const size_t rows = bench::option(argc, argv, "--rows", 5000);
  const size_t pairs = bench::option(argc, argv, "--pairs", 9);

  vantor::ui::content::ContentPageState state;
  for (size_t i = 0; i < rows; ++i)
    state.results.push_back(CatalogHit{fmt::format("P{:06}", i), fmt::format("Project {}", i),
                                       "A description long enough to be cut at the row's end",
                                       fmt::format("author{}", i % 97), std::nullopt});

  QListView ours;
  auto* model = new vantor::ui::content::CatalogResultsModel(state, &ours);
  model->reload();
  ours.setModel(model);
  ours.setItemDelegate(new vantor::ui::content::CatalogHitDelegate(kSide, &ours));
  prepare(ours);

  QListView reference;
  auto* plain = new QStandardItemModel(&reference);
  const QIcon icon = vantor::ui::launcher_icon("package", vantor::ui::kMutedText);
  for (const CatalogHit& hit : state.results) {
    auto* item = new QStandardItem(
        icon, QString::fromStdString(hit.title + "\n" + hit.author + " · " + hit.description));
    item->setToolTip(QString::fromStdString(hit.title + "\n" + hit.description));
    plain->appendRow(item);
  }
  reference.setModel(plain);
  reference.setIconSize(QSize(kSide, kSide));
  prepare(reference);

  std::printf("%zu rows; list %d x %d; our rows %d px, the reference's %d px\n", rows,
              ours.viewport()->width(), ours.viewport()->height(), ours.sizeHintForRow(0),
              reference.sizeHintForRow(0));
  bench::PairedRuns runs("browser list scrolled end to end", "ours", "QStandardItemModel");
  for (size_t i = 0; i < pairs; ++i) {
    bench::Stopwatch a;
    scroll_through(ours);
    const bench::Sample our_side = a.read();
    bench::Stopwatch b;
    scroll_through(reference);
    runs.add(our_side, b.read());
  }
  runs.summary("<= 1.5");
  return 0;
}
