#pragma once

// game/content/: an instance's installed content: listing, metadata, local changes and imports.

// Picking archives to import: the native multi-file open dialog behind an interface, so the
// content code never depends on the UI toolkit and tests can answer for the user.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/content_kind.h"

namespace vantor::game::content {

struct FileDialogRequest {
  std::string title;        // "Add Mods"
  std::string filter_name;  // "Minecraft mods (.jar)"
  std::string extension;    // "jar"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The picked paths; empty when cancelled or when no dialog can be shown.
  virtual std::vector<std::filesystem::path> open_files(const FileDialogRequest& request) = 0;
};

FileDialogRequest content_file_dialog_filters(ContentKind kind);

// The files to import into the instance; a companion instance uses its own picker.
std::vector<std::filesystem::path> pick_content_files(FileDialogs& dialogs,
                                                      const std::filesystem::path& data_dir,
                                                      uint64_t instance_id, ContentKind kind);

// The companion catalog's picker. Until it is set, a companion instance picks nothing.
using CompanionFilePicker = std::function<std::vector<std::filesystem::path>(ContentKind)>;
void set_companion_file_picker(CompanionFilePicker picker);

}  // namespace vantor::game::content
