/*
 * Decides which file of a Modrinth version may be placed as content and which checksum its
 * download is held to, adds up plan sizes and hashes files on disk. is_installable_content_file is
 * the shared test: primary_content_file picks with it, and check_content_file_rules applies it
 * again beside the URL, size and checksum rules. Nothing here keeps state between calls.
 */
#include "game/content_install/install_plan.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/ascii.h"
#include "core/text.h"
#include "game/content/listing.h"
#include "game/content_install/index.h"
#include "game/content_install/storage.h"
#include "game/download/url.h"
#include "platform/file_inspection.h"

namespace vantor::game::content_install {

namespace {

constexpr std::array<std::string_view, 4> kExcludedFileTypes = {"dev-jar", "signature",
                                                                "sources-jar", "javadoc-jar"};
constexpr size_t kHashBlockBytes = 64 * 1024;

}  // namespace

// A file without a file_type passes, and so does one of an unfamiliar type: only the four excluded
// types are turned away.
bool is_installable_content_file(const modrinth::VersionFile& file, ContentKind kind) {
  if (!check_content_filename(file.filename, kind)) return false;
  return !file.file_type || std::find(kExcludedFileTypes.begin(), kExcludedFileTypes.end(),
                                      *file.file_type) == kExcludedFileTypes.end();
}

Result<modrinth::VersionFile> primary_content_file(const modrinth::Version& version,
                                                   ContentKind kind) {
  // Two passes, so an installable primary file wins wherever it stands in the list. With a primary
  // sources-jar followed by an ordinary jar, the first pass finds nothing and the second returns
  // the ordinary jar.
  for (const auto& file : version.files)
    if (file.primary && is_installable_content_file(file, kind)) return file;
  for (const auto& file : version.files)
    if (is_installable_content_file(file, kind)) return file;
  return fail("Version has no installable primary content file");
}

Result<ContentChecksum> choose_content_checksum(const modrinth::VersionFile& file) {
  if (auto sha512 = file.hashes.find("sha512"); sha512 != file.hashes.end()) {
    // A malformed SHA-512 is refused outright; falling through to the SHA-1 would quietly settle
    // for the weaker digest.
    if (!is_hex_text(sha512->second, kSha512HexLength)) return fail("Invalid content checksum");
    return ContentChecksum{download::DigestKind::Sha512, sha512->second};
  }
  if (auto sha1 = file.hashes.find("sha1"); sha1 != file.hashes.end()) {
    if (!is_hex_text(sha1->second, kSha1HexLength)) return fail("Invalid content checksum");
    return ContentChecksum{download::DigestKind::Sha1, sha1->second};
  }
  return fail("The selected file has no supported published checksum");
}

Status check_content_file_rules(const modrinth::VersionFile& file, ContentKind kind) {
  VANTOR_TRY_VOID(check_content_filename(file.filename, kind));
  // Installed under such a name, the file would be hidden from the listing and refused by
  // every content action.
  if (content::is_reserved_content_name(file.filename))
    return fail(std::string(content::kReservedContentFileName));
  auto url = download::parse_url(file.url);
  if (!modrinth::is_modrinth_cdn_url(file.url) || !url || !url->path().starts_with("/data/"))
    return fail("Only official HTTPS Modrinth CDN files may be installed");
  if (file.size == 0 || file.size > kMaxContentFileBytes)
    return fail("Content file exceeds the 2 GiB limit or is empty");
  VANTOR_TRY_VOID(choose_content_checksum(file));
  // The name has already passed above, so what can still fail here is an excluded file_type, as
  // the message says.
  if (!is_installable_content_file(file, kind))
    return fail("Sources, development files, and signatures cannot be installed as content");
  return {};
}

Result<uint64_t> total_download_size(const std::vector<ContentPlanItem>& items) {
  uint64_t total = 0;
  // A wrapped sum would look small and pass the limit in finish_plan, so overflow is an error. An
  // empty list gives 0.
  for (const auto& item : items)
    if (__builtin_add_overflow(total, item.file.size, &total))
      return fail("Download size overflow");
  return total;
}

Result<ContentKind> parse_dependency_project_type(std::string_view project_type) {
  if (project_type == "mod") return ContentKind::Mod;
  if (project_type == "resourcepack") return ContentKind::ResourcePack;
  if (project_type == "shader") return ContentKind::Shader;
  return fail(fmt::format("Unsupported dependency project type: {}", quoted_text(project_type)));
}

Result<std::string> file_digest_hex(const std::filesystem::path& path, download::DigestKind kind,
                                    const CancelFlag& cancel) {
  VANTOR_TRY(auto fd, platform::open_for_reading(path));
  if (!fd) return fail_os(ENOENT);
  // Asked of the open descriptor, so the answer holds for the very file read below, even if the
  // path is renamed meanwhile.
  VANTOR_TRY(bool regular, platform::is_regular_file_fd(fd->get()));
  if (!regular) return fail(std::string(platform::kNotRegularFile));
  auto digest = download::RunningDigest::start(kind);
  std::vector<char> buffer(kHashBlockBytes);
  for (;;) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    VANTOR_TRY(size_t n, platform::read_fd_some(fd->get(), buffer));
    if (n == 0) break;
    // A read may fill only part of the buffer, so just the n bytes it returned are hashed.
    download::update_digest(digest, std::span<const char>(buffer.data(), n));
  }
  return download::finish_digest_hex(digest);
}

}  // namespace vantor::game::content_install
