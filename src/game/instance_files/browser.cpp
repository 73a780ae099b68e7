/*
 * Lists one section of an instance's files, previews a screenshot or log from it, and finds the
 * folder to open for it. Preview and open both start by running the listing again and then look up
 * the selected path in the result, so a path the section does not contain is refused before it is
 * opened. The listing walks down from the data directory one level at a time, and a level that
 * does not exist gives an empty listing instead of an error. Nothing is kept between calls; the
 * cancel flag is polled between steps and ends the call with a Cancelled error.
 */
#include "game/instance_files/browser.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/ascii.h"
#include "game/image_http/raster.h"
#include "game/instance_files/storage.h"
#include "game/modpack/pack_paths.h"
#include "platform/dir_listing.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"

namespace vantor::game::instance_files {

namespace {

using platform::FileKind;

std::unexpected<ErrorChain> cancelled() {
  return fail(ErrorChain(std::string(kPreviewCancelled), ErrorKind::Cancelled));
}
Status check(const CancelFlag& cancel) {
  if (cancel.is_cancelled()) return cancelled();
  return {};
}

// ENOTDIR counts as absent too: it is what the system reports when a parent in the path is a file,
// so nothing can exist below it.
bool is_absent(const ErrorChain& e) { return e.os_code() == ENOENT || e.os_code() == ENOTDIR; }

// Has three outcomes: an empty optional when the path does not exist, an error when something
// other than a directory is there, and the canonical path otherwise. A symbolic link to a
// directory falls under the error, because the status describes the link itself and is taken
// before the path is made canonical.
Result<std::optional<fs::path>> resolve_instance_directory(const fs::path& path) {
  auto status = platform::file_status(path, false);
  if (!status && is_absent(status.error())) return std::optional<fs::path>();
  if (!status) return std::unexpected(std::move(status).error().context("Inspect instance directory"));
  if (status->kind != FileKind::Directory)
    return fail(format_context("Instance directory is not a regular directory: {}", path));
  VANTOR_TRY(fs::path canonical, platform::canonical_path(path));
  return std::optional<fs::path>(std::move(canonical));
}

// Returns an empty optional both for an entry that vanished after its name was read and for a
// symbolic link, so links do not reach a listing. Other status failures are passed on and end the
// whole listing.
Result<std::optional<InstanceFileItem>> inspect_instance_file(const fs::path& path, std::string name) {
  auto status = platform::file_status(path, false);
  if (!status && is_absent(status.error())) return std::optional<InstanceFileItem>();
  if (!status) return std::unexpected(std::move(status).error().context("Inspect instance file"));
  if (status->kind == FileKind::Symlink) return std::optional<InstanceFileItem>();
  // The status holds the time as whole seconds plus nanoseconds; the sum is cut down to the
  // precision of system_clock.
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status->modified_seconds) + std::chrono::nanoseconds(status->modified_nanoseconds)));
  return std::optional<InstanceFileItem>(
      InstanceFileItem{path, std::move(name), status->size, modified, status->kind == FileKind::Directory});
}

// Expects a name already in lower case, since the comparison is exact.
bool has_suffix(std::string_view lower, std::initializer_list<std::string_view> suffixes) {
  for (auto s : suffixes)
    if (lower.ends_with(s)) return true;
  return false;
}

// Judges by the entry's own name rather than item.name, which may carry a folder prefix.
// Lower-casing first lets "Shot.PNG" pass as a screenshot. Double endings such as ".log.gz" are
// spelled out so that other .gz files stay out of the logs.
bool keeps(InstanceFileSection section, const InstanceFileItem& item, std::string_view entry_name) {
  const std::string lower = ascii_lower(entry_name);
  switch (section) {
    case InstanceFileSection::Worlds:
      return item.is_folder;
    case InstanceFileSection::Servers:
      return !item.is_folder;
    case InstanceFileSection::Screenshots:
      return !item.is_folder && has_suffix(lower, {".png", ".jpg", ".jpeg", ".webp"});
    case InstanceFileSection::Logs:
      return !item.is_folder && has_suffix(lower, {".log", ".txt", ".log.gz", ".txt.gz"});
  }
  return false;
}

// Appends the matching entries of one directory to the listing, which may already hold items from
// an earlier directory. A missing directory adds nothing and is not an error.
Status collect_instance_section(InstanceFileListing& listing, const fs::path& dir, InstanceFileSection section,
                                std::string_view prefix, const CancelFlag& cancel) {
  VANTOR_TRY(std::optional<fs::path> resolved, resolve_instance_directory(dir));
  if (!resolved) return {};
  // The first directory found becomes the folder to open, so for logs the "logs" folder wins over
  // "crash-reports".
  if (!listing.folder) listing.folder = *resolved;
  VANTOR_TRY(platform::UniqueFd fd, platform::open_directory(*resolved));
  VANTOR_TRY(platform::DirListing entries, platform::DirListing::open(fd.get()));
  size_t met = 0;
  for (;;) {
    VANTOR_TRY_VOID(check(cancel));
    VANTOR_TRY(std::optional<std::string> name, entries.next());
    if (!name) break;
    // Two limits apply: entries read from this directory, including those filtered out, and items
    // gathered over all directories of the section. The test follows a successful read, so a
    // directory of exactly 1000 entries is complete and the 1001st name marks the listing as
    // truncated.
    if (met == kMaxEntriesPerDirectory || listing.items.size() >= kMaxListedItems) {
      listing.truncated = true;
      break;
    }
    ++met;
    // The path keeps the raw name from the disk so that it can be opened again; the shown name
    // gets the prefix and is made valid UTF-8.
    VANTOR_TRY(std::optional<InstanceFileItem> item,
               inspect_instance_file(*resolved / *name, std::string(prefix) + lossy_utf8(*name)));
    if (item && keeps(section, *item, *name)) listing.items.push_back(std::move(*item));
  }
  return {};
}

// The path must match exactly. The pointer leads into the listing's vector, so it is valid while
// that listing is alive and unchanged.
const InstanceFileItem* find_item(const InstanceFileListing& listing, const fs::path& selected) {
  for (const InstanceFileItem& item : listing.items)
    if (item.path == selected) return &item;
  return nullptr;
}

// Gives the part after the last dot: "latest.log.gz" gives "gz". A name without a dot, or whose
// one dot is the first character, has no extension.
std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Decompresses the start of a gzip log and sets limited when there is more text than the preview
// may hold. Compressed input is capped as well, and a stream cut off by that cap or by an
// unfinished file still yields the text produced so far.
Result<std::string> read_gzip_prefix(int fd, bool& limited) {
  VANTOR_TRY(platform::CappedRead compressed, platform::read_fd_capped(fd, kMaxCompressedLogBytes));
  if (compressed.bytes.size() > kMaxCompressedLogBytes) compressed.bytes.resize(kMaxCompressedLogBytes);
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("Cannot start the gzip decompressor");
  // One byte more than the limit: if that 524289th byte gets filled, the text is known to be too
  // long, and it is then cut back.
  std::string out(kMaxLogPreviewBytes + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(compressed.bytes.data());
  // Both sizes fit uInt, being at most 32 MiB of input and 512 KiB plus one byte of output.
  z.avail_in = static_cast<uInt>(compressed.bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
  const size_t produced = out.size() - z.avail_out;
  const std::string message = z.msg ? z.msg : "invalid gzip data";
  inflateEnd(&z);
  // Z_BUF_ERROR means that no further progress was possible with the given buffers, not that the
  // data is corrupt, so the output up to there is kept.
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail("Cannot decompress the log: " + message);
  out.resize(produced);
  limited = out.size() > kMaxLogPreviewBytes;
  if (limited) out.resize(kMaxLogPreviewBytes);
  return out;
}

// Reads the end of a plain log, where the latest lines are. A file of 600000 bytes is read from
// offset 75712, which leaves the last 524288.
Result<std::string> read_log_tail(int fd, bool& limited) {
  VANTOR_TRY(platform::FileStatus status, platform::file_status_fd(fd));
  limited = status.size > kMaxLogPreviewBytes;
  if (limited && ::lseek(fd, static_cast<off_t>(status.size - kMaxLogPreviewBytes), SEEK_SET) < 0) return fail_errno();
  VANTOR_TRY(platform::CappedRead read, platform::read_fd_capped(fd, kMaxLogPreviewBytes));
  // The log may still be growing after its size was taken, so the result is held to the limit here
  // as well.
  if (read.bytes.size() > kMaxLogPreviewBytes) read.bytes.resize(kMaxLogPreviewBytes);
  return read.bytes;
}

// The file type is checked on the open descriptor, so the answer concerns the file that will be
// read, even if the path has been replaced since the listing.
Result<platform::UniqueFd> open_listed_file(const fs::path& path) {
  VANTOR_TRY(std::optional<platform::UniqueFd> fd, platform::open_for_reading(path));
  if (!fd) return fail_os(ENOENT);
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  return std::move(*fd);
}

// Picks the decoder by the leading bytes, so a JPEG named .png still decodes. Unknown formats give
// nullopt, which the caller reports in the same way as a failed decode.
std::optional<image_http::Raster> decode_screenshot(std::string_view bytes) {
  const image_http::DecodeLimits limits{kMaxScreenshotSide, kMaxScreenshotSide, kMaxScreenshotDecodeBytes};
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return image_http::decode_png(bytes, limits);
  if (bytes.starts_with("\xFF\xD8\xFF")) return image_http::decode_jpeg(bytes, limits);
  // A WebP file starts with RIFF, four bytes of length, then WEBP at offset 8. The length test
  // keeps substr from throwing on shorter input.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return image_http::decode_webp(bytes, limits);
  return std::nullopt;
}

Result<InstanceFilePreview> preview_screenshot(const InstanceFileItem& item, const CancelFlag& cancel) {
  // Rejects on the listed size before opening; the test after the read covers a file that has
  // grown since. The limits are written out in these messages, so a change to the constants needs
  // a change here too.
  if (item.size > kMaxScreenshotBytes) return fail("Screenshot exceeds the 32 MiB preview limit");
  VANTOR_TRY(platform::UniqueFd fd, open_listed_file(item.path));
  VANTOR_TRY(platform::CappedRead read, platform::read_fd_capped(fd.get(), kMaxScreenshotBytes));
  if (read.too_large || read.bytes.size() > kMaxScreenshotBytes) return fail("Screenshot exceeds the preview limit");
  std::optional<image_http::Raster> raster = decode_screenshot(read.bytes);
  if (!raster)
    return fail("Cannot decode the screenshot: it is not a PNG, JPEG or WebP image within 8192 x 8192 pixels and "
                "64 MiB");
  // The smaller ratio makes the longer side 1536 and keeps the proportions: 1920 x 1080 has ratios
  // 0.8 and 1.42 and becomes 1536 x 864. Smaller images are scaled up by the same rule.
  const double ratio = std::min(static_cast<double>(kScreenshotPreviewSide) / raster->width,
                                static_cast<double>(kScreenshotPreviewSide) / raster->height);
  const auto side = [&](uint32_t s) {
    // Very thin images would round to nothing: for 8192 x 1 the ratio is 0.1875, the height rounds
    // to 0, and the clamp raises it to 1.
    return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(s * ratio)), 1, kScreenshotPreviewSide);
  };
  image_http::Raster scaled = image_http::resample_box(*raster, side(raster->width), side(raster->height));
  // Frees the full-size pixels before encoding, so the two large buffers are not held together.
  raster.reset();
  VANTOR_TRY_VOID(check(cancel));
  std::optional<std::string> png = image_http::encode_png(scaled);
  if (!png) return fail("Cannot encode the screenshot preview");
  return InstanceFilePreview(ImagePreview{std::move(*png)});
}

Result<InstanceFilePreview> preview_log(const InstanceFileItem& item, const CancelFlag& cancel) {
  VANTOR_TRY(platform::UniqueFd fd, open_listed_file(item.path));
  const bool compressed = extension_of(item.path.filename().string()) == "gz";
  bool limited = false;
  VANTOR_TRY(std::string bytes, compressed ? read_gzip_prefix(fd.get(), limited) : read_log_tail(fd.get(), limited));
  VANTOR_TRY_VOID(check(cancel));
  // A cut at the limit can fall inside a multi-byte character, so the bytes are made valid UTF-8
  // before use. NUL characters are dropped afterwards.
  std::string text = lossy_utf8(bytes);
  std::erase(text, '\0');
  // Compressed logs show their beginning and plain logs their end, and the note says which. The
  // 512 KiB in it must follow kMaxLogPreviewBytes.
  if (limited) text = "[Preview limited to " + std::string(compressed ? "first" : "last") + " 512 KiB]\n\n" + text;
  return InstanceFilePreview(TextPreview{std::move(text), limited});
}

}  // namespace

Result<InstanceFileListing> list_instance_files(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                                const CancelFlag& cancel) {
  VANTOR_TRY_VOID(check(cancel));
  if (id == 0) return fail(std::string(kInvalidInstanceId));
  InstanceFileListing listing;
  VANTOR_TRY(std::optional<fs::path> data, resolve_instance_directory(data_dir));
  if (!data) return listing;
  VANTOR_TRY(std::optional<fs::path> instances, resolve_instance_directory(*data / "instances"));
  if (!instances) return listing;
  VANTOR_TRY(std::optional<fs::path> instance, resolve_instance_directory(*instances / std::to_string(id)));
  if (!instance) return listing;
  VANTOR_TRY(std::optional<fs::path> game, resolve_instance_directory(*instance / "game"));
  // Logs carry on without a game folder because launcher.log lies beside it, in the instance
  // directory.
  if (!game && section != InstanceFileSection::Logs) return listing;

  if (game) {
    switch (section) {
      case InstanceFileSection::Worlds:
        VANTOR_TRY_VOID(collect_instance_section(listing, *game / "saves", section, "", cancel));
        break;
      case InstanceFileSection::Servers:
        // The server files have fixed names directly in the game folder, so they are looked up one
        // by one without a scan, and the folder is offered even when none of them exists.
        listing.folder = *game;
        for (const char* name : {"servers.dat", "servers.dat_old", "servers.json", "servers.txt"}) {
          VANTOR_TRY(std::optional<InstanceFileItem> item, inspect_instance_file(*game / name, name));
          if (item && !item->is_folder) listing.items.push_back(std::move(*item));
        }
        break;
      case InstanceFileSection::Screenshots:
        VANTOR_TRY_VOID(collect_instance_section(listing, *game / "screenshots", section, "", cancel));
        break;
      case InstanceFileSection::Logs:
        VANTOR_TRY_VOID(collect_instance_section(listing, *game / "logs", section, "logs/", cancel));
        VANTOR_TRY_VOID(collect_instance_section(listing, *game / "crash-reports", section, "crash-reports/", cancel));
        break;
    }
  }
  if (section == InstanceFileSection::Logs) {
    VANTOR_TRY(std::optional<InstanceFileItem> log, inspect_instance_file(*instance / "launcher.log", "launcher.log"));
    if (log && !log->is_folder) {
      // launcher.log must fit within the same limit: with 999 items it becomes the 1000th, with
      // 1000 it is left out and the listing is marked truncated.
      if (listing.items.size() > kMaxListedItems - 1) {
        listing.truncated = true;
      } else {
        if (!listing.folder) listing.folder = *instance;
        listing.items.push_back(std::move(*log));
      }
    }
  }
  VANTOR_TRY_VOID(check(cancel));
  // Sorts by lower-cased name, computing each key once. The stable sort keeps the order found for
  // names that differ in case alone, and the folder prefixes put "crash-reports/" before
  // "launcher.log" before "logs/".
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < listing.items.size(); ++i) keys.emplace_back(modpack::unicode_lower(listing.items[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstanceFileItem> sorted;
  sorted.reserve(keys.size());
  for (const auto& [_, i] : keys) sorted.push_back(std::move(listing.items[i]));
  listing.items = std::move(sorted);
  return listing;
}

Result<InstanceFilePreview> preview_instance_file(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                                  const fs::path& selected, const CancelFlag& cancel) {
  VANTOR_TRY(InstanceFileListing listing, list_instance_files(data_dir, id, section, cancel));
  const InstanceFileItem* item = find_item(listing, selected);
  if (!item) return fail("The selected file is no longer available. Refresh this list.");
  if (item->is_folder) return fail("Choose a file to preview");
  switch (section) {
    case InstanceFileSection::Screenshots:
      return preview_screenshot(*item, cancel);
    case InstanceFileSection::Logs:
      return preview_log(*item, cancel);
    default:
      return fail("This section provides file access rather than a document preview");
  }
}

// Without a selection this gives the section's folder; with one, the selected folder itself or the
// parent of the selected file.
Result<fs::path> open_instance_file_item(const fs::path& data_dir, uint64_t id, InstanceFileSection section,
                                         const std::optional<fs::path>& selected, const CancelFlag& cancel) {
  VANTOR_TRY(InstanceFileListing listing, list_instance_files(data_dir, id, section, cancel));
  if (!selected) {
    if (!listing.folder) return fail("This instance has not created this folder yet");
    return *listing.folder;
  }
  const InstanceFileItem* item = find_item(listing, *selected);
  if (!item) return fail("The selected item is no longer available. Refresh this list.");
  fs::path dir = item->path;
  if (!item->is_folder) {
    dir = item->path.parent_path();
    if (dir.empty()) return fail("File has no parent folder");
  }
  // The directory is checked again because it may have vanished or been replaced since the listing
  // was made.
  VANTOR_TRY(std::optional<fs::path> resolved, resolve_instance_directory(dir));
  if (!resolved) return fail("The selected folder no longer exists");
  return *resolved;
}

}  // namespace vantor::game::instance_files
