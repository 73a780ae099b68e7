#pragma once

// Brings package files the user picked on disk into a companion instance: every file is
// copied into a staging file beside its destination and its manifest checked before any is
// published; publication never overwrites, and a failure takes back what was published.
// An import takes no content lock: its staging files and no-overwrite publication keep it
// apart from other changes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/reserved_names.h"

namespace vantor::game::norvale_content {

namespace fs = std::filesystem;

inline constexpr std::string_view kImportStagingPrefix = kContentImportPrefix;
inline constexpr uint64_t kMaxImportedFileBytes = 67108864;  // 64 MiB
inline constexpr std::string_view kChangedWhileImported =
    "Content changed while it was being imported; try again when it is complete";

// The open-file dialog's one filter for the kind: its name and extensions without the dot.
struct NorvalePickerFilter {
  std::string name;
  std::vector<std::string> extensions;
};
NorvalePickerFilter norvale_content_picker_filter(ContentKind kind);

// The number of files imported.
Result<uint64_t> import_norvale_content_files(const fs::path& data_dir, uint64_t instance_id,
                                              ContentKind kind,
                                              const std::vector<fs::path>& picked);

// TEST ONLY: runs before every read of a picked file's copy, with the bytes copied so far.
using ImportCopyHook = std::function<void(const fs::path& picked, uint64_t copied)>;
void set_import_copy_hook(ImportCopyHook hook);

}  // namespace vantor::game::norvale_content
