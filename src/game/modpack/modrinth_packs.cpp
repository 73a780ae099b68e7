/*
 * Searches Modrinth for modpacks, reads one project's details, and turns a chosen release into a
 * prepared pack. Ids are validated before they go into a request path, and replies are checked for
 * project type and ownership before they are used. Preparing a release picks one .mrpack archive,
 * downloads it into a temporary directory with its declared size and hashes enforced, and hands
 * both to the archive validator.
 */
#include "game/modpack/modrinth_packs.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "game/download/request.h"
#include "game/modpack/modpack_client.h"
#include "game/modpack/pack_paths.h"
#include "game/modpack/pack_trust.h"
#include "game/modpack/pack_validation.h"
#include "game/modpack/zip_guard.h"
#include "game/modrinth/client.h"
#include "game/modrinth/records.h"
#include "platform/files.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;

// Ignores case, so "Pack.MRPACK" counts too.
bool is_mrpack_file_name(const RemoteFile& file) { return ascii_lower(file.filename).ends_with(".mrpack"); }

// Encodes byte by byte for a query string: a space becomes "+", and other bytes outside the kept
// set become two upper-case hex digits. The facet [["project_type:modpack"]] turns into
// %5B%5B%22project_type%3Amodpack%22%5D%5D.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that the shift below gives an index from 0 to 15 for
  // non-ASCII text as well; UTF-8 "é" becomes %C3%A9.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// relative_path is put after the API base as it stands, so the caller must have encoded any query
// values in it.
Result<std::string> fetch_modrinth_pack_bytes(std::string_view relative_path, const SharedCancelFlag& cancel,
                                              const download::HttpTestOptions& test) {
  VANTOR_TRY_VOID(check_cancelled(cancel));
  // Through the one Modrinth request path, so pack pages keep to the process-wide spacing and
  // rate-limit block like every other request to the service.
  modrinth::ModrinthClientOptions options;
  options.http = test;
  VANTOR_TRY(modrinth::ModrinthClient client, modrinth::create_modrinth_client(cancel, options));
  VANTOR_TRY(download::Url url, download::parse_url(fmt::format("{}/{}", kModrinthApiBase, relative_path)));
  std::string body;
  VANTOR_TRY_VOID(modrinth::detail::send_modrinth_request(client, "GET", url, std::nullopt,
                                                          [&body](std::string_view bytes) -> Status {
                                                            // assign replaces the body instead of adding to it,
                                                            // so the result is what the last call of this
                                                            // handler delivered.
                                                            body.assign(bytes);
                                                            return {};
                                                          }));
  return body;
}

Result<PackSearchPage> search_modrinth_modpacks(std::string_view text, uint32_t offset,
                                                const SharedCancelFlag& cancel,
                                                const download::HttpTestOptions& test) {
  // The limit is in bytes before encoding, so non-ASCII text reaches it with fewer characters.
  if (text.size() > kMaxPackSearchTextBytes) return fail("Search text is too long");
  const std::string path =
      fmt::format("search?query={}&facets={}&limit={}&offset={}", form_encode(text),
                  form_encode(R"([["project_type:modpack"]])"), kPackSearchPageSize, offset);
  return fetch_modrinth_pack_json<PackSearchPage>(path, cancel, test);
}

Result<PackDetails> read_modrinth_modpack_metadata(std::string_view project_id, const SharedCancelFlag& cancel,
                                                   const download::HttpTestOptions& test) {
  VANTOR_TRY_VOID(validate_modrinth_id(project_id));
  VANTOR_TRY(modrinth::Project project,
             fetch_modrinth_pack_json<modrinth::Project>(fmt::format("project/{}", project_id), cancel, test));
  if (project.project_type != "modpack") return fail("This Modrinth project is not a modpack");
  // The id in the reply is checked as well, since it, and not the argument, goes into the page
  // address and the versions request.
  VANTOR_TRY_VOID(validate_modrinth_id(project.id));
  std::vector<modrinth::Gallery> gallery = project.gallery;
  // Featured images come first, then lower ordering values. The sort is stable, so images equal in
  // both keep the order of the reply.
  std::stable_sort(gallery.begin(), gallery.end(), [](const modrinth::Gallery& a, const modrinth::Gallery& b) {
    if (a.featured != b.featured) return a.featured;
    return a.ordering < b.ordering;
  });
  PackDetails details;
  details.project_id = project.id;
  details.title = project.title;
  details.description = project.description;
  details.body = project.body;
  details.page_url = fmt::format("https://{}/modpack/{}", kModrinthWebHost, project.id);
  details.icon_url = project.icon_url;
  // The caption is the title if there is one, even an empty one, then the description, then
  // nothing.
  for (const auto& image : gallery)
    details.gallery.push_back(PackGalleryImage{image.url, image.title ? *image.title : image.description.value_or("")});
  VANTOR_TRY(details.versions, fetch_modrinth_pack_json<std::vector<PackVersion>>(
                                   fmt::format("project/{}/version?include_changelog=false", project.id), cancel, test));
  return details;
}

Result<PreparedPack> prepare_modrinth_pack_release(std::string_view project_id, std::string_view version_id,
                                                   const SharedCancelFlag& cancel, const ProgressSink& progress,
                                                   const download::HttpTestOptions& test) {
  VANTOR_TRY_VOID(validate_modrinth_id(project_id));
  VANTOR_TRY_VOID(validate_modrinth_id(version_id));
  VANTOR_TRY(Project project, fetch_modrinth_pack_json<Project>(fmt::format("project/{}", project_id), cancel, test));
  if (project.project_type != "modpack") return fail("This Modrinth project is not a modpack");
  VANTOR_TRY(RemoteVersion version,
             fetch_modrinth_pack_json<RemoteVersion>(fmt::format("version/{}", version_id), cancel, test));
  // Both ids were given separately, so a valid version of some other project is refused here. The
  // owner is compared with the id from the project reply, not with the argument.
  if (version.id != version_id || version.project_id != project.id)
    return fail("The selected version does not belong to this modpack");

  // These pointers refer into version.files, so version must stay alive and its file list
  // unchanged until the archive has been downloaded.
  std::vector<const RemoteFile*> candidates;
  for (const auto& f : version.files)
    if (is_mrpack_file_name(f)) candidates.push_back(&f);
  const RemoteFile* archive = nullptr;
  // A single .mrpack is taken whether or not it is marked primary. With several, exactly one must
  // be primary: two archives with one marked give that one, while two with none or both marked are
  // refused.
  if (candidates.size() == 1) {
    archive = candidates.front();
  } else {
    std::vector<const RemoteFile*> primary;
    for (const auto* f : candidates)
      if (f->primary) primary.push_back(f);
    if (primary.size() == 1) archive = primary.front();
  }
  if (!archive) return fail("The release does not contain an unambiguous .mrpack archive");
  // An empty archive is refused too. The size matters beyond this limit, because the download must
  // match it to the byte.
  if (archive->size == 0 || archive->size > kModpackZipLargest) return fail("Modpack archive exceeds the 2 GiB limit");
  VANTOR_TRY(download::Url url, download::parse_url(archive->url));
  // The first address must be on the CDN host itself, which is narrower than the general
  // allow-list. Redirects from it are judged by the client's own rule.
  if (url.host() != kModrinthCdnHost || !is_trusted_pack_host(url, false, false, false))
    return fail("Modpack archive must use the official Modrinth CDN");

  VANTOR_TRY(
      platform::TempDir temp,
      platform::TempDir::create(fs::temp_directory_path(), kMrpackTempPrefix, kMrpackTempDirMode));
  const fs::path archive_path = temp.path() / kMrpackFileName;
  VANTOR_TRY(ModpackClient client, create_modpack_client(false, false, test));
  // Size and hashes are enforced here, so the validator below starts from the exact bytes that the
  // version reply described.
  VANTOR_TRY_VOID(download_pack_file(client, archive->url, archive_path, archive->size, archive->hashes, cancel,
                                     progress));
  send_progress(progress, set_event_detail(progress_stage_event("Validating downloaded pack manifest and archive", 0, 0),
                                           archive->filename));
  RemoteOrigin origin{"modrinth", project.id, version.id};
  // Ownership of the temporary directory passes to the validator, so temp must not be used
  // afterwards. archive_path is a separate value and stays usable.
  VANTOR_TRY(PreparedPack pack, validate_mrpack_archive(std::move(temp), archive_path, std::move(origin), false, cancel));
  // The changelog comes from the version reply and is added once validation has succeeded.
  pack.changelog = version.changelog;
  return pack;
}

}  // namespace vantor::game::modpack
