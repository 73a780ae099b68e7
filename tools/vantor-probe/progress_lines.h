#pragma once

// The progress sink of subcommands that print what an operation reports, one label a line.

#include <memory>
#include <mutex>
#include <string>

#include "game/transfers.h"
#include "probe.h"

namespace vantor::probe {

// Stage and count events print their labels; the transfer rows print their group's name once.
inline game::ProgressSink label_printer() {
  auto last = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  return [last, mutex](game::ProgressEvent event) {
    std::lock_guard lock(*mutex);
    std::string line = event.label;
    if (event.kind != game::kProgressTransfer && event.detail && !event.detail->empty())
      line += "\t" + *event.detail;
    if (line == *last) return;
    *last = line;
    print_line(line);
  };
}

}  // namespace vantor::probe
