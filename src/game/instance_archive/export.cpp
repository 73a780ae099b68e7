/*
 * Exports an instance as a zip archive, built in a temporary file beside the destination and put
 * in place only at the end. start_instance_export chooses the content store and, where needed, a
 * Modrinth lookup, then hands over to export_instance_archive. That function checks the paths,
 * records the destination's state, selects files, writes their entries and then the index. Before
 * publishing it selects the files again and compares, so a change during the export is an error. A
 * failure before publish leaves the destination as it was.
 */
#include "game/instance_archive/export.h"

#include <array>

#include "core/ascii.h"
#include "game/content_discovery/discovery.h"
#include "game/instance_files/storage.h"
#include "game/modpack/instance_provider.h"
#include "game/modpack/pack_trust.h"
#include "game/modrinth/api.h"
#include "game/vantor/archive_rules.h"
#include "game/zip_writer.h"
#include "launcher_state/store/paths.h"
#include "platform/file_info.h"

namespace vantor::game::instance_archive {

namespace {

using launcher_state::Instance;
using launcher_state::InstanceProvider;

constexpr std::string_view kChooseDestination = "Choose an .vantor archive destination";
constexpr std::string_view kInstanceChanged = "Instance files changed during export; try again";

// Gives the absolute directory the archive goes into, resolving a relative destination against the
// working directory. The directory must already exist, since none is created here, and a
// destination ending in a slash has no filename and is refused.
Result<fs::path> checked_parent(const fs::path& destination) {
  std::error_code ec;
  const fs::path absolute = destination.is_absolute() ? destination : fs::absolute(destination, ec);
  if (ec) return fail_os(ec.value());
  fs::path parent = absolute.parent_path();
  if (parent.empty() || absolute.filename().empty()) return fail("Archive destination has no directory");
  VANTOR_TRY(platform::FileStatus status, platform::file_status(parent, false));
  if (status.kind != platform::FileKind::Directory)
    return fail(format_context("Expected a real directory: {}", parent));
  return parent;
}

// The instance's own version and loader replace whatever the profile says. The runtime is carried
// only for a norvale instance and is cleared otherwise, and java_path is dropped from the
// settings.
Profile archive_profile(const Instance& instance, Profile profile, InstanceProvider provider) {
  profile.minecraft = instance.version;
  profile.loader = instance.loader;
  profile.loader_version = instance.loader_version;
  profile.runtime.reset();
  if (instance.runtime.is_norvale()) profile.runtime = instance.runtime;
  profile.provider = provider;
  if (profile.settings) profile.settings->java_path.reset();
  return profile;
}

// A missing game folder is an empty selection, not an error, so such an instance still exports an
// archive that holds just the index. The export calls this twice and compares the vectors whole,
// so order counts as well as content.
Result<std::vector<ExportFileEntry>> select(const fs::path& data_dir, uint64_t id, bool present,
                                            ArchiveVariant variant, const CancelFlag& cancel) {
  if (!present) return std::vector<ExportFileEntry>();
  return collect_export_files(launcher_state::instance_game_dir(data_dir, id), variant, cancel);
}

// Compares the destination as seen at the start with how it looks now. Absent both times, it is
// placed without overwriting, which also covers a file that appears after the second look. Present
// and unchanged, it is replaced. A file that appeared, vanished or changed in between is left
// alone and the export fails.
Status publish(platform::TempFile& temp, const fs::path& destination, const DestinationState& first,
               const DestinationState& second) {
  // An archive that landed is exported, even when its directory could not be flushed.
  if (!first.exists && !second.exists) return platform::placed(temp.persist_noclobber(destination));
  if (first.exists && second == first) return platform::placed(temp.persist(destination));
  return fail("Archive destination changed during export; nothing was replaced");
}

// Binds one Modrinth client, which it owns, to the lookups the export asks for, so the export
// itself depends only on the interface.
class ModrinthExportLookups final : public ExportModrinthLookups {
 public:
  explicit ModrinthExportLookups(modrinth::ModrinthClient client) : client_(std::move(client)) {}

  Result<IdentityTable> discover_installed_content(const fs::path& data_dir, const std::vector<ContentHash>& hashes,
                                                   bool retry_failed) override {
    return content_discovery::discover_installed_content(client_, data_dir, hashes, retry_failed);
  }

  Result<modrinth::Version> fetch_version(std::string_view version_id) override {
    return modrinth::fetch_modrinth_version(client_, version_id);
  }

 private:
  modrinth::ModrinthClient client_;
};

}  // namespace

// Judges the name alone and ignores case: Pack.VANTOR passes, while a path ending in a slash has
// an empty filename and does not.
bool is_archive_destination(const fs::path& destination) {
  const std::string name = destination.filename().string();
  const size_t dot = name.rfind('.');
  // A dot after the first character: ".vantor" has no stem, ".backup.vantor" has one.
  return !name.empty() && name != ".." && dot != std::string::npos && dot != 0 &&
         ascii_lower(std::string_view(name).substr(dot + 1)) == "vantor";
}

// These formats are already compressed, so deflating them again would cost time for little gain.
// Case is ignored: mods/A.JAR gives "jar" and is stored.
bool is_stored_export_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kStored = {"jar", "zip", "png", "jpg", "jpeg", "ogg", "mp4", "webm"};
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is taken.
  const std::string_view file = name.substr(name.rfind('/') + 1);
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(file.substr(dot + 1));
  for (auto s : kStored)
    if (ext == s) return true;
  return false;
}

// Only a missing file counts as absent; any other failure to read the status is returned, so an
// unreadable destination is not mistaken for a free one. The time and size recorded here are what
// publish compares.
Result<DestinationState> snapshot_archive_destination(const fs::path& destination) {
  auto status = platform::file_status(destination, false);
  if (!status && status.error().os_code() == ENOENT) return DestinationState{};
  if (!status) return std::unexpected(std::move(status).error());
  // A FIFO, socket or device would be renamed over as if it were an older archive.
  if (status->kind != platform::FileKind::Regular)
    return fail("Destination must be a regular file");
  // A negative time would wrap to a huge value in the unsigned field.
  if (status->modified_seconds < 0) return fail("File modification time is before 1970");
  return DestinationState{true, static_cast<uint64_t>(status->modified_seconds), status->modified_nanoseconds,
                          status->size};
}

// Runs in a fixed order: cheap checks first, then hashing and writing, then the second look at the
// source and the destination. `modrinth` may be null, as it is when start_instance_export sets up
// no lookup. `profile` is consumed when the manifest is built.
Result<ArchiveExportSummary> export_instance_archive(const fs::path& data_dir, const Instance& instance,
                                                     Profile profile, ArchiveVariant variant,
                                                     const fs::path& destination, const CancelFlag& cancel,
                                                     const ProgressSink& progress, ExportModrinthLookups* modrinth,
                                                     InstanceContentStore& store,
                                                     const norvale::TrustKeys& keys) {
  VANTOR_TRY_VOID(check_cancelled(cancel));
  if (instance.id == 0) return fail(std::string(instance_files::kInvalidInstanceId));
  if (!is_archive_destination(destination)) return fail(std::string(kChooseDestination));
  VANTOR_TRY(const bool game_present, instance_game_dir_present(data_dir, instance.id));
  const fs::path instance_dir = launcher_state::instance_dir(data_dir, instance.id);
  VANTOR_TRY(const bool instance_present, require_real_directory(instance_dir));
  // The profile's provider is only a fallback for an instance without a folder; otherwise the
  // record on disk replaces it.
  InstanceProvider provider = profile.provider;
  if (instance_present) {
    VANTOR_TRY(provider, modpack::read_instance_provider(data_dir, instance.id));
  }
  VANTOR_TRY(const fs::path parent, checked_parent(destination));
  // Both paths are made canonical first, so that links or ".." cannot hide that the destination
  // lies inside the instance. An archive written there could turn up among the very files being
  // exported.
  if (instance_present) {
    VANTOR_TRY(const fs::path canonical_parent, platform::canonical_path(parent));
    VANTOR_TRY(const fs::path canonical_instance, platform::canonical_path(instance_dir));
    if (platform::path_within(canonical_parent, canonical_instance))
      return fail("Save the archive outside the source instance");
  }
  // Taken before the long work, so that publish can tell whether someone else touched the
  // destination meanwhile.
  VANTOR_TRY(const DestinationState first_state, snapshot_archive_destination(destination));

  Manifest manifest;
  manifest.schema = instance.runtime.is_norvale() ? 2 : 1;
  manifest.variant = variant;
  manifest.profile = archive_profile(instance, std::move(profile), provider);
  // Checked while the file list is still empty, so a profile that breaks the rules fails before
  // any file is hashed or written. The finished manifest is checked again below.
  VANTOR_TRY_VOID(validate_archive_manifest(manifest, keys));
  const bool java = instance.runtime.is_java();

  send_progress(progress, progress_stage_event("Indexing instance files…", 0, 0));
  VANTOR_TRY(const std::vector<ExportFileEntry> selection,
             select(data_dir, instance.id, game_present, variant, cancel));
  uint64_t total = 0;
  for (const ExportFileEntry& f : selection) total += f.size;

  ContentHashes hashes;
  DownloadSources sources;
  // Only this variant can leave content out of the archive. Downloadable files are hashed up front
  // because their sources are looked up with those hashes, and the writing loop must know which
  // files have a source.
  if (variant == ArchiveVariant::Metadata && java) {
    for (size_t i = 0; i < selection.size(); ++i) {
      const ExportFileEntry& file = selection[i];
      if (!is_downloadable_content_path(file.relative_path)) continue;
      VANTOR_TRY(std::string sha, hash_export_content_file(file, cancel, {&progress, i, selection.size(), 0, total}));
      hashes.emplace(file.relative_path, std::move(sha));
    }
    if (!selection.empty()) {
      VANTOR_TRY(sources, resolve_export_download_sources(data_dir, instance.id, provider, selection, hashes, modrinth,
                                                          store, cancel));
    }
  }
  VANTOR_TRY_VOID(check_cancelled(cancel));

  platform::remove_stale_temporaries(parent, kExportTempPrefix, platform::TempKind::File);
  // Created in the destination's own directory, so it can be renamed into place without crossing
  // file systems.
  VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(parent, kExportTempPrefix));
  VANTOR_TRY(ZipWriter writer, ZipWriter::start(temp.fd()));
  uint64_t handled = 0;
  uint64_t embedded = 0;
  for (size_t i = 0; i < selection.size(); ++i) {
    VANTOR_TRY_VOID(check_cancelled(cancel));
    const ExportFileEntry& file = selection[i];
    ArchiveFile record{file.relative_path, "", file.size, {}, true};
    // A file with a known source is only listed, with its hash and downloads, and its bytes are
    // not written. Each path in sources therefore needs an entry in hashes.
    if (auto found = sources.find(file.relative_path); found != sources.end()) {
      record.sha512 = hashes.at(file.relative_path);
      record.downloads = found->second;
      record.embedded = false;
    } else {
      const bool stored = is_stored_export_name(file.relative_path);
      VANTOR_TRY_VOID(writer.begin_entry(std::string(kArchiveFilesPrefix) + file.relative_path,
                                         stored ? ZipMethod::Stored : ZipMethod::Deflated,
                                         stored ? 0 : kExportDeflateLevel));
      // The hash comes from the same call that writes the entry, so the manifest describes the
      // bytes that went into the archive.
      VANTOR_TRY(record.sha512, export_archive_file(file, writer, cancel, {&progress, i, selection.size(), handled, total}));
      VANTOR_TRY_VOID(writer.end_entry());
      ++embedded;
    }
    // Files that are only listed count too, so progress still reaches the total: after files of
    // 100 and 50 bytes the next one starts at 150.
    handled += file.size;
    manifest.files.push_back(std::move(record));
  }
  // Runs after the loop because the hints are collected from the finished records. The files are
  // already in the archive and stay marked as embedded; the downloads are extra information.
  if (variant == ArchiveVariant::Full && java) {
    auto hints = collect_export_download_hints(data_dir, instance.id, provider, manifest.files, store);
    for (ArchiveFile& f : manifest.files)
      if (auto found = hints.find(f.path); found != hints.end()) f.downloads = found->second;
  }
  // The index goes in last, since the hashes of embedded files are known only once their entries
  // are written.
  VANTOR_TRY_VOID(validate_archive_manifest(manifest, keys));
  const std::string index = serialize_archive_manifest(manifest);
  if (index.size() > kMaxArchiveIndexBytes) return fail("Instance manifest exceeds 8 MiB");
  VANTOR_TRY_VOID(writer.begin_entry(kArchiveIndexName, ZipMethod::Deflated, kExportIndexDeflateLevel));
  VANTOR_TRY_VOID(writer.write(std::string_view(index)));
  VANTOR_TRY_VOID(writer.end_entry());
  VANTOR_TRY_VOID(writer.finish());
  VANTOR_TRY_VOID(temp.sync());
  // Measured after finish(), so the size includes the zip's closing directory.
  VANTOR_TRY(const platform::FileStatus written, platform::file_status_fd(temp.fd()));
  if (written.size > kMaxExportArchiveBytes) return fail("Compressed archive exceeds 16 GiB");
  VANTOR_TRY_VOID(check_cancelled(cancel));

  // The files were read over some time, so the selection is made again: a game folder that
  // appeared or vanished, or any entry that differs, ends the export before the destination is
  // touched.
  VANTOR_TRY(const bool still_present, instance_game_dir_present(data_dir, instance.id));
  if (still_present != game_present) return fail(std::string(kInstanceChanged));
  if (still_present) {
    VANTOR_TRY(const std::vector<ExportFileEntry> again, select(data_dir, instance.id, true, variant, cancel));
    if (again != selection) return fail(std::string(kInstanceChanged));
  }
  VANTOR_TRY(const DestinationState second_state, snapshot_archive_destination(destination));
  VANTOR_TRY_VOID(publish(temp, destination, first_state, second_state));
  send_progress(progress, progress_count_event("Instance exported", selection.size(), selection.size()));
  // The total is the size of the selected files before compression, listed ones included. For a
  // full export embedded equals the file count and the source count is 0, because download hints
  // are not counted as sources.
  return ArchiveExportSummary{selection.size(), embedded, sources.size(), total};
}

ExportServices default_export_services(const modrinth::ModrinthClientOptions& test) {
  ExportServices services;
  services.store = default_content_store();
  // Captures the options by value, as the function outlives this call. Each export gets a new
  // client tied to its own cancel flag.
  services.make_modrinth = [test](const SharedCancelFlag& cancel) -> Result<std::unique_ptr<ExportModrinthLookups>> {
    VANTOR_TRY(modrinth::ModrinthClient client, modrinth::create_modrinth_client(cancel, test));
    return std::unique_ptr<ExportModrinthLookups>(std::make_unique<ModrinthExportLookups>(std::move(client)));
  };
  return services;
}

Result<ArchiveExportSummary> start_instance_export(const fs::path& data_dir, const Instance& instance, Profile profile,
                                                   ArchiveVariant variant, const fs::path& destination,
                                                   const SharedCancelFlag& cancel, const ProgressSink& progress,
                                                   const ExportServices& services,
                                                   const norvale::TrustKeys& keys) {
  // A null flag means the export cannot be cancelled. The reference stays valid because the
  // caller's shared pointer lives through the call.
  const CancelFlag& flag = cancel ? *cancel : never_cancelled();
  // Held in a local so that the store outlives the export, which gets only a reference.
  std::shared_ptr<InstanceContentStore> store = services.store ? services.store : default_content_store();
  std::unique_ptr<ExportModrinthLookups> modrinth;
  // A Modrinth client is made only for a metadata export of a Java instance that is not a norvale
  // one and does not come from Ftb. In the other cases the pointer stays null and no client is
  // created.
  if (variant == ArchiveVariant::Metadata && instance.runtime.is_java() &&
      !instance_files::is_norvale_instance(data_dir, instance.id)) {
    VANTOR_TRY(const InstanceProvider provider, modpack::read_instance_provider(data_dir, instance.id));
    if (provider != InstanceProvider::Ftb && services.make_modrinth) {
      VANTOR_TRY(modrinth, services.make_modrinth(cancel));
    }
  }
  return export_instance_archive(data_dir, instance, std::move(profile), variant, destination, flag, progress,
                                 modrinth.get(), *store, keys);
}

}  // namespace vantor::game::instance_archive
