/*
 * Resolves the folders that hold an instance's active and disabled content, cleans text for
 * display, hashes content files and counts slow reads. Folder lookups go down one level at a time:
 * both content folder functions start from resolve_instance_storage, and ensure_real_directory
 * checks each level before the next is joined to it. An empty optional stands for a missing level,
 * while an error means that a read or creation failed or that something other than a directory is
 * in the way.
 */
#include "game/content/storage.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "core/text.h"
#include "game/content_install/storage.h"
#include "platform/file_info.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::content {

using platform::PathKind;

namespace {

// Relaxed ordering is enough for both counters, because they only count and no other data is
// published through them.
std::atomic<uint64_t> g_hashes{0};
std::atomic<uint64_t> g_archive_opens{0};

bool is_dropped_control(char32_t cp) { return cp != '\t' && cp != '\n' && is_control(cp); }

}  // namespace

std::string sanitize_display_text(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  // Kept characters as (start, end) byte ranges of `text`.
  std::string kept;
  std::vector<std::pair<size_t, bool>> marks;  // start offset in `kept`, white space
  // Only kept characters count towards the limit, and trimming comes after it, so 4096 leading
  // spaces followed by a name give an empty string.
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < kMaxDisplayTextChars;) {
    size_t start = i;
    char32_t cp = next_char(text, i);
    if (is_dropped_control(cp)) continue;
    marks.emplace_back(kept.size(), is_white_space(cp));
    kept.append(text, start, i - start);
    ++count;
  }
  size_t first = 0;
  while (first < marks.size() && marks[first].second) ++first;
  size_t last = marks.size();
  while (last > first && marks[last - 1].second) --last;
  if (first == last) return {};
  size_t begin = marks[first].first;
  // Cuts at character starts, so no multi-byte character is split. For " né " the offsets are 0,
  // 1, 2 and 4; first is 1 and last is 3, so bytes 1 to 4 remain: "né".
  size_t end = last == marks.size() ? kept.size() : marks[last].first;
  return kept.substr(begin, end - begin);
}

Result<std::string> hash_content_file(const fs::path& path) {
  VANTOR_TRY(auto fd, platform::open_for_reading(path));
  if (!fd) return fail_os(ENOENT);
  // Counted once the file is open, so a hash that fails later still counts.
  g_hashes.fetch_add(1, std::memory_order_relaxed);
  return content_install::hash_file_descriptor(fd->get());
}

Result<std::optional<fs::path>> ensure_real_directory(const fs::path& path, bool create) {
  auto kind = platform::inspect_path(path);
  if (!kind) return fail(std::move(kind.error()).context("Read content directory"));
  if (*kind == PathKind::Absent) {
    if (!create) return std::optional<fs::path>();
    // After EEXIST the path is checked again with `create` off, which limits the recursion to one
    // step. If the entry has vanished by then, the result is empty although creation was asked
    // for.
    auto made = platform::create_dir(path);
    // Another thread may have made it meanwhile; what is there now is checked again.
    if (!made && made.error().os_code() == EEXIST) return ensure_real_directory(path, false);
    if (!made) return fail(std::move(made.error()).context(format_context("Create {}", path)));
    return std::optional<fs::path>(path);
  }
  if (*kind != PathKind::Directory)
    return fail(format_context("Expected a real directory, not a symbolic link: {}", path));
  return std::optional<fs::path>(path);
}

Result<std::optional<fs::path>> resolve_instance_storage(const fs::path& data_dir, uint64_t instance_id,
                                                         bool create) {
  VANTOR_TRY(PathKind kind, platform::inspect_path(data_dir));
  if (kind == PathKind::Absent) {
    if (!create) return std::optional<fs::path>();
    auto made = platform::create_dirs(data_dir);
    if (!made) return fail(std::move(made.error()).context("Create instance storage"));
  } else if (kind != PathKind::Directory) {
    return fail("Instance storage must be a real directory");
  }
  VANTOR_TRY(auto checked, ensure_real_directory(data_dir, false));
  if (!checked) return std::optional<fs::path>();
  // Made canonical only after the check above, which has to see data_dir as it was given and not
  // the target of a link.
  VANTOR_TRY(fs::path path, platform::canonical_path(data_dir));
  // For instance 7 this walks instances, instances/7 and instances/7/game. Levels created before a
  // failure stay in place.
  for (std::string level : {std::string("instances"), std::to_string(instance_id), std::string(kGameFolder)}) {
    VANTOR_TRY(auto next, ensure_real_directory(path / level, create));
    if (!next) return std::optional<fs::path>();
    path = std::move(*next);
  }
  return std::optional<fs::path>(std::move(path));
}

Result<std::optional<fs::path>> active_content_dir(const fs::path& data_dir, uint64_t instance_id,
                                                   ContentKind kind, bool create) {
  VANTOR_TRY(auto game, resolve_instance_storage(data_dir, instance_id, create));
  if (!game) return std::optional<fs::path>();
  return ensure_real_directory(*game / content_kind_folder(kind), create);
}

Result<std::optional<fs::path>> disabled_content_dir(const fs::path& data_dir, uint64_t instance_id,
                                                     ContentKind kind, bool create) {
  VANTOR_TRY(auto game, resolve_instance_storage(data_dir, instance_id, create));
  if (!game) return std::optional<fs::path>();
  // The outer folder must be ensured first, since ensure_real_directory creates a single level.
  VANTOR_TRY(auto disabled, ensure_real_directory(*game / kDisabledPacksFolder, create));
  if (!disabled) return std::optional<fs::path>();
  return ensure_real_directory(*disabled / content_kind_folder(kind), create);
}

bool is_index_kind_spelling(std::string_view lower_text, ContentKind kind) {
  return lower_text == content_kind_spelling(kind) || lower_text == content_kind_folder(kind);
}

ContentReadCounts content_read_counts() {
  // The two loads are separate, so the pair is not one consistent snapshot while other threads are
  // reading.
  return {g_hashes.load(std::memory_order_relaxed), g_archive_opens.load(std::memory_order_relaxed)};
}

void count_archive_open() { g_archive_opens.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vantor::game::content
