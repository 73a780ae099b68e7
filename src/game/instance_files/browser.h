#pragma once

// game/instance_files/: an instance's own files: browsing, previews, storage and copies.

// What the instance files page reads: one section's entries, a preview of a screenshot or a
// log, and the folder to open. Every call lists the section again from the disk, so a vanished
// file or a stale selection is reported rather than read. Nothing here changes a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::instance_files {

namespace fs = std::filesystem;

enum class InstanceFileSection : uint8_t { Worlds = 0, Servers = 1, Screenshots = 2, Logs = 3 };

inline constexpr std::string_view kPreviewCancelled = "Preview cancelled";
inline constexpr size_t kMaxListedItems = 1000;
inline constexpr size_t kMaxEntriesPerDirectory = 1000;
inline constexpr uint64_t kMaxScreenshotBytes = 33554432;
inline constexpr uint32_t kMaxScreenshotSide = 8192;
inline constexpr size_t kMaxScreenshotDecodeBytes = 67108864;
inline constexpr uint32_t kScreenshotPreviewSide = 1536;
inline constexpr size_t kMaxLogPreviewBytes = 524288;
inline constexpr uint64_t kMaxCompressedLogBytes = 33554432;

struct InstanceFileItem {
  fs::path path;     // canonical directory joined with the entry's name
  std::string name;  // as the page shows it
  uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  bool is_folder = false;
};

struct InstanceFileListing {
  std::vector<InstanceFileItem> items;
  std::optional<fs::path> folder;
  bool truncated = false;
};

struct TextPreview {
  std::string text;
  bool limited = false;
};
struct ImagePreview {
  std::string png;
};
using InstanceFilePreview = std::variant<TextPreview, ImagePreview>;

Result<InstanceFileListing> list_instance_files(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                                const CancelFlag& cancel);
Result<InstanceFilePreview> preview_instance_file(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                                  const fs::path& selected, const CancelFlag& cancel);
// The directory to show in the file manager.
Result<fs::path> open_instance_file_item(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                         const std::optional<fs::path>& selected, const CancelFlag& cancel);

}  // namespace vantor::game::instance_files
