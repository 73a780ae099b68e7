/*
 * Reads, checks, writes and searches the managed content index. Each read of a stored index ends
 * in parse_content_index, which validates it, and save_content_index validates before it touches
 * the disk, so the same rules hold on both sides. A missing storage directory or index file reads
 * as an empty index, not as an error. The searches scan the entries of the index they are given
 * and keep no state.
 */
#include "game/content_install/index.h"

#include <set>
#include <utility>

#include "core/ascii.h"
#include "core/text.h"
#include "game/content_install/records.h"
#include "game/content_install/storage.h"
#include "game/download/url.h"
#include "game/modrinth/rules.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::content_install {

Status check_managed_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxManagedIdChars)
    return fail(std::string(kInvalidModrinthIdentifier));
  for (char c : text) {
    // Spelled-out ranges keep the answer independent of the locale and refuse bytes outside ASCII,
    // so the size in bytes is also the number of characters.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return fail(std::string(kInvalidModrinthIdentifier));
  }
  return {};
}

bool is_safe_download_source(std::string_view text) {
  // Checked before parsing, so an oversized text is never parsed.
  if (text.size() > kMaxDownloadSourceBytes) return false;
  auto url = download::parse_url(text);
  if (!url) return false;
  // The host must be equal, not merely end alike, and the closing slash in the prefix matters: a
  // path such as /database/x.jar is refused.
  return url->scheme() == "https" && url->has_host() && url->host() == modrinth::kModrinthCdnHost &&
         !url->has_credentials() && !url->port() && !url->query() && !url->fragment() &&
         url->path().starts_with("/data/");
}

Status validate_content_index(const ContentIndex& index) {
  if (index.schema != kContentIndexSchema) return fail("Unsupported content index schema");
  if (index.entries.size() > kMaxContentIndexEntries) return fail("Content index is too large");
  // The sets hold views into the entries' own strings, which stay valid because the index does not
  // change during the check. Keys include the kind, so two kinds may use the same file name or
  // project id.
  std::set<std::pair<ContentKind, std::string_view>> projects;
  std::set<std::pair<ContentKind, std::string_view>> filenames;
  for (const InstalledContent& entry : index.entries) {
    VANTOR_TRY_VOID(check_content_filename(entry.filename, entry.kind));
    VANTOR_TRY_VOID(check_managed_id(entry.project_id));
    VANTOR_TRY_VOID(check_managed_id(entry.version_id));
    // SHA-512 has 512 bits at four bits per hex digit, hence 128 digits.
    if (!is_hex_text(entry.sha512, 128)) return fail("Invalid content checksum");
    if (entry.title.size() > kMaxIndexDisplayTextBytes ||
        entry.version_number.size() > kMaxIndexDisplayTextBytes ||
        entry.date_published.size() > kMaxIndexDateBytes)
      return fail("Content index text is too long");
    // An empty address is allowed and means that no source is recorded; entry_for_staged stores
    // one when the source would fail this rule.
    if (!entry.download_url.empty() && !is_safe_download_source(entry.download_url))
      return fail("Unsafe managed content download source");
    if (!projects.emplace(entry.kind, entry.project_id).second)
      return fail("Duplicate managed project in content index");
    if (!filenames.emplace(entry.kind, entry.filename).second)
      return fail("Duplicate managed filename in content index");
  }
  return {};
}

Result<ContentIndex> parse_content_index(std::string_view bytes) {
  auto parsed = records::read_json_document<ContentIndex>(bytes);
  if (!parsed) return fail(std::move(parsed.error()).context("Read managed content index"));
  VANTOR_TRY_VOID(validate_content_index(*parsed));
  return std::move(*parsed);
}

Result<ContentIndex> read_content_index_file(const fs::path& file) {
  VANTOR_TRY(bool present, regular_file_exists(file));
  if (!present) return fail("Content file is missing: " + display_path(file));
  VANTOR_TRY(auto fd, platform::open_for_reading(file));
  // The file can vanish between the check by path and the open.
  if (!fd) return fail("Content file is missing: " + display_path(file));
  // Repeated on the descriptor, because the path may lead to something else by the time it is
  // opened.
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail("Content must be a regular file: " + display_path(file));
  VANTOR_TRY(auto read, platform::read_fd_capped(fd->get(), kMaxContentIndexFileBytes));
  if (read.too_large) return fail("Content index exceeds the metadata limit");
  return parse_content_index(read.bytes);
}

Result<ContentIndex> read_content_index(const fs::path& storage) {
  fs::path path = storage / kContentIndexFileName;
  VANTOR_TRY(bool present, regular_file_exists(path));
  // The default index has the current schema and no entries, so it passes validation like a stored
  // one.
  if (!present) return ContentIndex{};
  return read_content_index_file(path);
}

Result<ContentIndex> load_content_index(const fs::path& data_dir, uint64_t instance_id) {
  VANTOR_TRY(auto storage, locate_content_storage(data_dir, instance_id, false));
  if (!storage) return ContentIndex{};
  return read_content_index(*storage);
}

void serialize_content_index(records::JsonWriter& writer, const ContentIndex& index) {
  records::JsonCodec<ContentIndex>::write(writer, index);
}

// commit_install hashes this text for its journal while write_content_index writes it, so the same
// index must give the same bytes each time.
Result<std::string> content_index_document(const ContentIndex& index) {
  records::JsonWriter writer(records::JsonWriter::Layout::Pretty);
  serialize_content_index(writer, index);
  std::string text = writer.take();
  // The text may have 8388607 bytes; with the line feed that is 8388608, exactly the cap
  // read_content_index_file reads with. A larger document would be written and then refused on the
  // next read.
  if (text.size() > kMaxContentIndexTextBytes)
    return fail("Content index exceeds its metadata size limit");
  text.push_back('\n');
  return text;
}

Status write_content_index(int fd, const ContentIndex& index) {
  VANTOR_TRY(std::string text, content_index_document(index));
  return platform::write_fd_all(fd, text);
}

Status save_content_index(const fs::path& storage, const ContentIndex& index) {
  VANTOR_TRY_VOID(validate_content_index(index));
  fs::path target = storage / kContentIndexFileName;
  // Only an error stops the save here; whether the file exists makes no difference.
  VANTOR_TRY_VOID(regular_file_exists(target));
  // Clears leftovers of interrupted saves. It runs before the new temporary is created, since that
  // one carries the same prefix.
  platform::remove_stale_temporaries(storage, kContentIndexTempPrefix, platform::TempKind::File);
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(storage, kContentIndexTempPrefix));
  VANTOR_TRY_VOID(write_content_index(temp.fd(), index));
  // The contents must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  VANTOR_TRY_VOID(temp.sync());
  // Once the rename landed the new index is the one in force, flushed or not; reporting it as
  // unsaved would let a caller roll back the files it lists.
  return platform::placed(temp.persist(target));
}

// The pointer leads into index.entries and is valid only until that vector changes. A validated
// index has at most one match.
const InstalledContent* find_entry_by_project(const ContentIndex& index, ContentKind kind,
                                              std::string_view project_id) {
  for (const auto& entry : index.entries)
    if (entry.kind == kind && entry.project_id == project_id) return &entry;
  return nullptr;
}

// Expects the active name; a caller that starts from a disabled file takes the suffix off first,
// as find_candidates does. The pointer is bound to the vector as above.
const InstalledContent* find_entry_by_filename(const ContentIndex& index, ContentKind kind,
                                               std::string_view filename) {
  for (const auto& entry : index.entries)
    if (entry.kind == kind && entry.filename == filename) return &entry;
  return nullptr;
}

// In a validated index a null result means the name is either free or already held by project_id
// itself, so that project may use it.
const InstalledContent* find_filename_owner_other_than(const ContentIndex& index, ContentKind kind,
                                                       std::string_view filename,
                                                       std::string_view project_id) {
  for (const auto& entry : index.entries)
    if (entry.kind == kind && entry.filename == filename && entry.project_id != project_id)
      return &entry;
  return nullptr;
}

bool index_has_filename(const ContentIndex& index, ContentKind kind, std::string_view filename) {
  return find_entry_by_filename(index, kind, filename) != nullptr;
}

bool index_has_project(const ContentIndex& index, ContentKind kind, std::string_view project_id) {
  return find_entry_by_project(index, kind, project_id) != nullptr;
}

}  // namespace vantor::game::content_install
