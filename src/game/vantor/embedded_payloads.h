#pragma once

// The embedded files of an archive that the inspection verified, as the importer reads them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/instance_archive/records.h"

namespace vantor::game::instance_archive {

// Verified embedded files by exact path (byte order): the number of the ZIP entry holding each.
using EmbeddedEntryMap = std::map<std::string, uint64_t>;

struct EmbeddedPayload {
  std::string path;
  uint64_t entry = 0;
  uint64_t size = 0;
  friend bool operator==(const EmbeddedPayload&, const EmbeddedPayload&) = default;
};

// One item per embedded record, in file-list order; a record missing from the map ends it with
// "Missing embedded instance payload".
Result<std::vector<EmbeddedPayload>> lookup_embedded_payloads(const std::vector<ArchiveFile>& files,
                                                              const EmbeddedEntryMap& entries);

}  // namespace vantor::game::instance_archive
