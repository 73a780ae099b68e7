/*
 * Finds download URLs for the content files of an instance by matching their SHA-512 against the
 * pack receipt, the content index, stored identities and finally Modrinth. One entry point is
 * strict: it returns a source for every downloadable file or fails naming those without one. The
 * other gathers optional hints from local data alone and leaves out files it can't match. Both
 * pass each URL through the provider's trust check before returning it, and FTB instances use the
 * receipt only.
 */
#include "game/instance_archive/export_sources.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "game/content_install/index.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/pack_trust.h"
#include "game/modrinth/rules.h"
#include "game/vantor/archive_rules.h"

namespace vantor::game::instance_archive {

namespace {

using launcher_state::InstanceProvider;

constexpr std::string_view kDisabledSuffix = ".disabled";

// Keeps the original order. Callers treat an empty result as having no source.
std::vector<std::string> trusted_only(InstanceProvider provider, const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const std::string& url : urls)
    if (modpack::is_trusted_download_url(provider, url)) out.push_back(url);
  return out;
}

// Path, size and hash must all agree, so a file edited or moved since the receipt was written gets
// no URL from it. The pointer refers into the caller's vector and is valid only while that vector
// is unchanged.
const modpack::ReceiptSource* receipt_entry(const std::vector<modpack::ReceiptSource>& receipt, std::string_view path,
                                            uint64_t size, std::string_view sha512) {
  for (const auto& entry : receipt)
    if (entry.path == path && entry.size == size && ascii_iequals(entry.sha512, sha512))
      return &entry;
  return nullptr;
}

// The first index entry of the kind naming this file (less a trailing ".disabled") with its bytes.
const content_install::InstalledContent* index_entry(const std::vector<content_install::InstalledContent>& index, std::string_view path, ContentKind kind,
                                  std::string_view sha512) {
  // The index is matched by the enabled name, so "mods/a.jar.disabled" is looked up as
  // "mods/a.jar".
  std::string_view plain = path;
  if (plain.ends_with(kDisabledSuffix)) plain.remove_suffix(kDisabledSuffix.size());
  for (const content_install::InstalledContent& entry : index) {
    if (entry.kind != kind || !ascii_iequals(entry.sha512, sha512)) continue;
    if (plain == std::string(content_kind_folder(kind)) + "/" + entry.filename) return &entry;
  }
  return nullptr;
}

// Called when the index entry matched but its URL was empty or not trusted, so that URL is not
// carried over; the project and version ids are what a later look-up needs.
ContentIdentity identity_from(const content_install::InstalledContent& entry, ContentKind kind, std::string sha512, uint64_t size) {
  return ContentIdentity{entry.project_id, entry.version_id,        entry.title, entry.version_number,
                         entry.date_published, kind, std::move(sha512), size, ""};
}

// Names paths up to the limit and counts the rest: with two paths beyond it, the list ends in "
// (and 2 more)".
std::string unresolved_message(const std::vector<std::string>& paths) {
  std::string named;
  for (size_t i = 0; i < paths.size() && i < kUnresolvedPathsNamed; ++i) {
    if (i) named += ", ";
    named += paths[i];
  }
  const std::string more =
      paths.size() > kUnresolvedPathsNamed ? fmt::format(" (and {} more)", paths.size() - kUnresolvedPathsNamed) : "";
  return fmt::format("No verified download source for {}{}. Use Full export.", named, more);
}

}  // namespace

// After the optional disabled prefix, exactly one slash is allowed, so "mods/1.20/foo.jar" has no
// kind. The folder and the ".disabled" suffix are case-sensitive but the extension is not:
// "mods/Foo.JAR.disabled" loses its suffix, is lowered to "foo.jar" and counts as a mod.
std::optional<ContentKind> content_kind_of_archive_path(std::string_view path) {
  if (path.starts_with(kDisabledContentPrefix)) path.remove_prefix(kDisabledContentPrefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view folder = path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  if (name.ends_with(kDisabledSuffix)) name.remove_suffix(kDisabledSuffix.size());
  const std::string lower = ascii_lower(name);
  if (folder == "mods" && lower.ends_with(".jar")) return ContentKind::Mod;
  if (folder == "resourcepacks" && lower.ends_with(".zip")) return ContentKind::ResourcePack;
  if (folder == "shaderpacks" && lower.ends_with(".zip")) return ContentKind::Shader;
  return std::nullopt;
}

// Works in two passes: the first settles files from the receipt and the index, the second settles
// the remaining ones through identities. A null modrinth limits the second pass to what is already
// stored.
Result<DownloadSources> resolve_export_download_sources(const fs::path& data_dir, uint64_t id,
                                                        InstanceProvider provider,
                                                        const std::vector<ExportFileEntry>& selection,
                                                        const ContentHashes& hashes, ExportModrinthLookups* modrinth,
                                                        InstanceContentStore& store, const CancelFlag& cancel) {
  const bool ftb = provider == InstanceProvider::Ftb;
  std::vector<content_install::InstalledContent> index;
  if (!ftb) {
    VANTOR_TRY(content_install::ContentIndex loaded, store.load_content_index(data_dir, id));
    index = std::move(loaded.entries);
  }
  VANTOR_TRY(std::vector<modpack::ReceiptSource> receipt, modpack::load_validated_pack_receipt(data_dir, id));

  DownloadSources sources;
  IdentityTable identities;
  std::vector<ContentHash> pending;
  // at() requires an entry, so the caller must have hashed every downloadable file of the
  // selection beforehand.
  auto sha_of = [&](const ExportFileEntry& file) -> const std::string& { return hashes.at(file.relative_path); };
  for (const ExportFileEntry& file : selection) {
    if (!is_downloadable_content_path(file.relative_path)) continue;
    VANTOR_TRY_VOID(check_cancelled(cancel));
    const std::string& sha = sha_of(file);
    // A receipt match whose URLs are all untrusted does not end the search; the file goes on to
    // the index.
    if (const auto* entry = receipt_entry(receipt, file.relative_path, file.size, sha)) {
      if (auto urls = trusted_only(provider, entry->downloads); !urls.empty()) {
        sources.emplace(file.relative_path, std::move(urls));
        continue;
      }
    }
    const std::optional<ContentKind> kind = content_kind_of_archive_path(file.relative_path);
    // Files skipped here stay without a source and are reported as unresolved at the end.
    if (!kind || ftb) continue;
    if (const auto* entry = index_entry(index, file.relative_path, *kind, sha)) {
      if (!entry->download_url.empty() && modpack::is_trusted_download_url(provider, entry->download_url)) {
        sources.emplace(file.relative_path, std::vector<std::string>{entry->download_url});
        continue;
      }
      // The index knows this file but has no usable URL. Keeping its identity lets the second pass
      // fetch the version by id without first discovering the file by hash.
      identities[sha] = identity_from(*entry, *kind, sha, file.size);
    }
    pending.push_back(ContentHash{sha, file.size, *kind});
  }

  std::vector<ContentIdentity> to_record;
  if (!ftb && !pending.empty()) {
    // Stored identities replace those taken from the index for the same hash, as they may already
    // hold a download URL.
    for (auto& [sha, identity] : store.cached_identities_for_hashes(data_dir, pending)) identities[sha] = identity;
    std::vector<ContentHash> unknown;
    // Only hashes that neither the index nor the store could identify are sent to Modrinth.
    for (const ContentHash& h : pending)
      if (!identities.contains(h.sha512)) unknown.push_back(h);
    if (modrinth && !unknown.empty()) {
      VANTOR_TRY(IdentityTable found,
                 add_error_context(modrinth->discover_installed_content(data_dir, unknown, true),
                                   "Resolve downloadable content; use Full export for local files"));
      for (auto& [sha, identity] : found) identities[sha] = identity;
    }

    // Keyed by version id, so several files of one version cost a single request.
    std::map<std::string, modrinth::Version> versions;
    for (const ExportFileEntry& file : selection) {
      if (!is_downloadable_content_path(file.relative_path) || sources.contains(file.relative_path)) continue;
      VANTOR_TRY_VOID(check_cancelled(cancel));
      const std::optional<ContentKind> kind = content_kind_of_archive_path(file.relative_path);
      const std::string& sha = sha_of(file);
      auto found = identities.find(sha);
      // The table is keyed by hash alone, so kind and size are checked again. The same zip in
      // "resourcepacks" and "shaderpacks" shares one identity, which then fits only one of the
      // two.
      if (!kind || found == identities.end() || found->second.kind != *kind || found->second.size != file.size)
        continue;
      ContentIdentity identity = found->second;
      std::string candidate = identity.download_url;
      if (modrinth && candidate.empty()) {
        auto cached = versions.find(identity.version_id);
        if (cached == versions.end()) {
          VANTOR_TRY(modrinth::Version version, add_error_context(modrinth->fetch_version(identity.version_id),
                                                                  "Resolve legacy content download source"));
          cached = versions.emplace(identity.version_id, std::move(version)).first;
        }
        const modrinth::Version& version = cached->second;
        // A reply for another version or project fails the whole export, because its file list
        // can't vouch for this identity.
        if (version.id != identity.version_id || version.project_id != identity.project_id)
          return fail("Download source identity mismatch");
        // A version may list several files; only an installable one with this exact size and
        // SHA-512 supplies the URL, so the download reproduces the same bytes.
        for (const modrinth::VersionFile& f : version.files) {
          auto digest = f.hashes.find("sha512");
          if (modrinth::is_installable_file(f) && f.size == identity.size &&
              digest != f.hashes.end() && ascii_iequals(digest->second, sha)) {
            candidate = f.url;
            break;
          }
        }
      }
      if (!candidate.empty() && modpack::is_trusted_download_url(provider, candidate)) {
        sources.emplace(file.relative_path, std::vector<std::string>{candidate});
        identity.download_url = candidate;
        to_record.push_back(std::move(identity));
      }
    }
  }
  // Runs before the unresolved check, so sources found now are handed to the store even when the
  // export then fails for another file.
  store.record_known_identities(data_dir, to_record);

  std::vector<std::string> unresolved;
  for (const ExportFileEntry& file : selection)
    if (is_downloadable_content_path(file.relative_path) && !sources.contains(file.relative_path))
      unresolved.push_back(file.relative_path);
  if (!unresolved.empty()) return fail(unresolved_message(unresolved));
  return sources;
}

// Nothing here returns an error: a receipt or index that fails to load counts as empty, and a file
// without a trusted URL is simply absent from the result.
std::map<std::string, std::vector<std::string>> collect_export_download_hints(const fs::path& data_dir, uint64_t id,
                                                                              InstanceProvider provider,
                                                                              const std::vector<ArchiveFile>& files,
                                                                              InstanceContentStore& store) {
  const bool ftb = provider == InstanceProvider::Ftb;
  std::vector<modpack::ReceiptSource> receipt;
  if (auto r = modpack::load_validated_pack_receipt(data_dir, id)) receipt = std::move(*r);
  std::vector<content_install::InstalledContent> index;
  IdentityTable cached;
  if (!ftb) {
    if (auto r = store.load_content_index(data_dir, id)) index = std::move(r->entries);
    std::vector<ContentHash> hashes;
    for (const ArchiveFile& f : files)
      if (auto kind = content_kind_of_archive_path(f.path)) hashes.push_back(ContentHash{f.sha512, f.size, *kind});
    if (!hashes.empty()) cached = store.cached_identities_for_hashes(data_dir, hashes);
  }

  std::map<std::string, std::vector<std::string>> hints;
  for (const ArchiveFile& file : files) {
    std::vector<std::string> urls;
    if (const auto* entry = receipt_entry(receipt, file.path, file.size, file.sha512)) urls = entry->downloads;
    const std::optional<ContentKind> kind = content_kind_of_archive_path(file.path);
    // Sources are tried in the order receipt, index, stored identity, and the first to give a URL
    // is used. The stored identity must again match kind and size, since it was found by hash
    // alone.
    if (urls.empty() && kind) {
      if (const auto* entry = index_entry(index, file.path, *kind, file.sha512);
          entry && !entry->download_url.empty())
        urls = {entry->download_url};
      if (urls.empty()) {
        auto found = cached.find(file.sha512);
        if (found != cached.end() && found->second.kind == *kind && found->second.size == file.size &&
            !found->second.download_url.empty())
          urls = {found->second.download_url};
      }
    }
    // Trust is checked once, on whichever source supplied the URLs, so the hints never contain an
    // unfiltered URL or an empty list.
    if (auto trusted = trusted_only(provider, urls); !trusted.empty()) hints.emplace(file.path, std::move(trusted));
  }
  return hints;
}

}  // namespace vantor::game::instance_archive
