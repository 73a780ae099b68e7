#include "game/modpack/update/pack_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "core/ascii.h"
#include "game/content_install/index.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/lock.h"
#include "game/download/pool.h"
#include "game/ftb/api.h"
#include "game/modpack/pack_import.h"
#include "game/modpack/pack_receipt.h"
#include "game/modpack/update/update_link.h"
#include "game/modpack/update/update_paths.h"
#include "game/modpack/update/update_publish.h"
#include "game/reserved_names.h"
#include "launcher_state/store/paths.h"
#include "platform/file_metadata.h"
#include "platform/files.h"
#include "records/json_writer.h"

namespace vantor::game::modpack {

namespace fs = std::filesystem;
using launcher_state::InstanceProvider;

namespace {

// Installed files hashed at once: hashing is most of an update's work, and more threads than
// this gained nothing on a loaded machine.
constexpr size_t kLocateThreads = 4;

struct InstalledState {
  std::string located_key;
  std::optional<FileDigest> digest;
  const ReceiptFile* entry = nullptr;
  std::optional<FileStamp> stamp = std::nullopt;
};

FileDigest receipt_digest(const ReceiptFile& f) {
  return FileDigest{ascii_lower(f.sha512), f.size};
}

Result<std::optional<ReceiptHints>> read_valid_receipt(const fs::path& data_dir, uint64_t id) {
  VANTOR_TRY(auto receipt, read_pack_receipt(data_dir, id));
  if (receipt) VANTOR_TRY_VOID(validate_pack_receipt(data_dir, id, *receipt));
  return receipt;
}

// Not flushed here: the publish flushes the update directory once, with its journal.
Status write_staged(const fs::path& path, std::string_view bytes) {
  VANTOR_TRY(platform::UniqueFd fd, platform::create_file_for_writing(path));
  return platform::write_fd_all(fd.get(), bytes);
}

std::string game_key(std::string_view path) { return "game/" + std::string(path); }

// An unchanged file that the plan moves to another name needs staged bytes of its own: a
// private copy, checked against what the release declares before the plan may use it.
Status stage_kept_copy(const fs::path& installed, const fs::path& staged_instance,
                       const std::string& path, const FileDigest& digest, const CancelFlag& flag) {
  VANTOR_TRY(fs::path target, join_pack_path(staged_instance, game_key(path), true));
  VANTOR_TRY(platform::UniqueFd dir,
             platform::open_nofollow(target.parent_path(), O_RDONLY | O_DIRECTORY));
  const bool copied =
      copy_local_source(installed, dir.get(), target.filename().string(), digest.size);
  if (copied) {
    VANTOR_TRY(auto held, hash_bounded_file(target, flag));
    if (held == digest) return {};
  }
  return fail(fmt::format("Instance changed during the update: {}", path));
}

// The files of the release to fetch whatever the instance holds: those offered under no URL
// that an installed file was offered under. Only those with a declared SHA-512, which the
// receipt records, are fetched ahead; the import fetches the rest as usual.
std::vector<const IndexFile*> files_offered_nowhere_installed(
    const PreparedPack& release, const ReceiptHints& receipt,
    const std::set<std::string>& selected_optional) {
  std::set<std::string> installed_urls;
  for (const ReceiptFile& f : receipt.files)
    installed_urls.insert(f.downloads.begin(), f.downloads.end());
  std::vector<const IndexFile*> wanted;
  std::set<std::string> taken;
  for (const IndexFile& f : release.snapshot->index.files) {
    const SideSupport client = f.env ? f.env->client : SideSupport::Required;
    if (client != SideSupport::Required &&
        !(client == SideSupport::Optional && selected_optional.contains(f.path)))
      continue;
    if (f.downloads.empty() || !f.hashes.contains("sha512")) continue;
    const bool offered = std::any_of(f.downloads.begin(), f.downloads.end(), [&](const auto& u) {
      return installed_urls.contains(u) || taken.contains(u);
    });
    if (offered) continue;
    taken.insert(f.downloads.begin(), f.downloads.end());
    wanted.push_back(&f);
  }
  return wanted;
}

// One file fetched ahead into `dir_fd` as `name`, verified against every digest the release
// declares while it streams. A file that cannot be fetched is left to the import, which
// tries again and reports why.
std::optional<std::pair<std::string, LocalSource>> fetch_ahead(const ModpackClient& client,
                                                               const IndexFile& file, int dir_fd,
                                                               const fs::path& dir,
                                                               const std::string& name,
                                                               const SharedCancelFlag& cancel) {
  for (const std::string& url : file.downloads) {
    if (download_pack_file_at(client, url, dir_fd, name, file.file_size, file.hashes, cancel, {},
                              false)) {
      NamedDigests digests;
      for (const auto& [kind, hex] : file.hashes) digests[kind] = ascii_lower(hex);
      return std::pair{url, LocalSource{dir / name, file.file_size, std::move(digests)}};
    }
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
  return std::nullopt;
}

// Staged files that the plan does not publish (overrides the instance already holds as they
// are) go before the flush: left in place, each would be written to disk by it only to be
// freed again when the update directory goes. Best effort: what stays goes with the directory.
void drop_unpublished(const fs::path& staging, const UpdatePlan& plan) {
  std::set<fs::path> published;
  for (const auto& [_, entry] : plan)
    if (entry.replacement) published.insert(entry.replacement->first);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(staging, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::regular &&
        !published.contains(it->path()))
      fs::remove(it->path(), ignored);
  }
}

// An update killed while publishing is walked back before anything reads the instance: it may
// have left the receipt moved away. Taking the lock does that, also over a lock the killed
// update left. While another live operation holds it, the update's own lock reports that.
Status recover_before_update(const fs::path& instance) {
  auto held =
      content_install::ContentLock::acquire(instance, content_install::ContentLockForm::Installer);
  if (!held && held.error().kind() == ErrorKind::Rollback) return fail(std::move(held.error()));
  return {};
}

}  // namespace

Status apply_modpack_update(const PreparedPack& release, const fs::path& data_dir,
                            uint64_t instance_id, const std::set<std::string>& selected_optional,
                            const SharedCancelFlag& cancel, const ProgressSink& progress,
                            const ModpackClient& client, const FtbOwners& ftb_owners) {
  const CancelFlag& flag = cancel ? *cancel : never_cancelled();

  const fs::path instance = launcher_state::instance_dir(data_dir, instance_id);
  VANTOR_TRY_VOID(recover_before_update(instance));
  VANTOR_TRY(auto first, read_pack_receipt(data_dir, instance_id));
  if (!first) return fail(std::string(kNoPackReceipt));
  VANTOR_TRY(InstanceProvider provider, validate_pack_receipt(data_dir, instance_id, *first));
  const ReceiptHints receipt = std::move(*first);
  if (!receipt.origin) return fail("This instance is not linked to an online release");
  const std::optional<RemoteOrigin>& origin =
      release.snapshot ? release.snapshot->origin : std::optional<RemoteOrigin>{};
  if (!origin) return fail("Choose a release from the linked catalog");
  if (origin->project_id != receipt.origin->project_id ||
      origin->provider != receipt.origin->provider || imported_pack_provider(release) != provider)
    return fail("The selected release belongs to a different modpack");
  if (origin->version_id == receipt.origin->version_id)
    return fail("This release is already installed");
  VANTOR_TRY_VOID(check_cancelled(flag));

  VANTOR_TRY(auto lock, content_install::ContentLock::acquire(
                            instance, content_install::ContentLockForm::Installer));
  {
    VANTOR_TRY(auto again, read_pack_receipt(data_dir, instance_id));
    if (!again || *again != receipt)
      return fail("The installed release changed; reopen pack updates");
  }
  VANTOR_TRY(platform::TempDir update_dir,
             platform::TempDir::create(instance, kPackUpdateDirPrefix));
  const fs::path staging = update_dir.path() / "release";

  // Each installed file is read once, for every digest the release declares under one of its
  // URLs, so that an unchanged file can stand in for its download without being read again.
  std::map<std::string, std::set<std::string>> declared_by_url;
  for (const IndexFile& f : release.snapshot->index.files)
    for (const std::string& url : f.downloads)
      for (const auto& [name, _] : f.hashes) declared_by_url[url].insert(name);
  // Largest first: a big mod claimed last would leave one thread hashing it while the others
  // stand idle.
  std::vector<size_t> hash_order(receipt.files.size());
  std::iota(hash_order.begin(), hash_order.end(), size_t{0});
  std::stable_sort(hash_order.begin(), hash_order.end(), [&](size_t a, size_t b) {
    return receipt.files[a].size > receipt.files[b].size;
  });
  auto locate_installed = [&]() -> Result<std::vector<LocatedPackFile>> {
    VANTOR_TRY(std::vector<LocatedPackFile> in_order,
               download::run_download_pool(
                   std::span<const size_t>(hash_order), kLocateThreads, cancel,
                   [&](size_t, size_t index, const CancelFlag& c) {
                     const ReceiptFile& f = receipt.files[index];
                     std::set<std::string> also;
                     for (const std::string& url : f.downloads)
                       if (auto it = declared_by_url.find(url); it != declared_by_url.end())
                         also.insert(it->second.begin(), it->second.end());
                     also.erase("sha512");
                     return locate_pack_file(instance, f.path, c, also);
                   }));
    std::vector<LocatedPackFile> by_receipt(in_order.size());
    for (size_t k = 0; k < in_order.size(); ++k) by_receipt[hash_order[k]] = std::move(in_order[k]);
    return by_receipt;
  };
  // What must come from the network is fetched while the installed files are read. It lands
  // in the update directory, which nothing but this update writes, so the plan may publish it
  // as it stands.
  const std::vector<const IndexFile*> ahead =
      files_offered_nowhere_installed(release, receipt, selected_optional);
  const fs::path fetched_dir = update_dir.path() / "fetched";
  std::vector<std::optional<std::pair<std::string, LocalSource>>> fetched(ahead.size());
  std::optional<Result<std::vector<LocatedPackFile>>> located_all;
  platform::UniqueFd fetched_fd;
  if (!ahead.empty()) {
    VANTOR_TRY_VOID(platform::create_dir(fetched_dir));
    VANTOR_TRY(fetched_fd, platform::open_nofollow(fetched_dir, O_RDONLY | O_DIRECTORY));
  }
  constexpr size_t kLocate = 0, kFetch = 1;
  const size_t sides[] = {kLocate, kFetch};
  VANTOR_TRY_VOID(download::run_download_pool(
      std::span<const size_t>(sides, ahead.empty() ? 1 : 2), 2, cancel,
      [&](size_t, size_t side, const CancelFlag&) -> Status {
        if (side == kLocate) {
          located_all = locate_installed();
          return {};
        }
        return download::run_download_pool(
            std::span<const IndexFile* const>(ahead), download::configured_download_concurrency(),
            cancel, [&](size_t i, const IndexFile* f, const CancelFlag&) -> Status {
              fetched[i] =
                  fetch_ahead(client, *f, fetched_fd.get(), fetched_dir, std::to_string(i), cancel);
              return {};
            });
      }));
  if (!located_all) return fail(std::string(download::kDownloadWorkerStopped));
  if (!*located_all) return fail(std::move(located_all->error()));
  std::vector<LocatedPackFile> found = std::move(**located_all);

  std::map<std::string, InstalledState> installed;
  LocalSources local;
  for (size_t i = 0; i < receipt.files.size(); ++i) {
    const ReceiptFile& f = receipt.files[i];
    LocatedPackFile& located = found[i];
    if (located.digest && *located.digest == receipt_digest(f)) {
      VANTOR_TRY(fs::path copy, join_pack_path(instance, located.key, false));
      NamedDigests digests = std::move(located.also);
      digests["sha512"] = located.digest->sha512;
      for (const auto& url : f.downloads)
        local[url].push_back(LocalSource{copy, located.digest->size, digests});
    }
    InstalledState state{std::move(located.key), std::move(located.digest), &f, located.stamp};
    if (!installed.emplace(strip_disabled_suffix(f.path), std::move(state)).second)
      return fail("Duplicate installed pack file");
  }
  for (auto& one : fetched)
    if (one) local[one->first].push_back(std::move(one->second));

  send_progress(progress, progress_stage_event("Preparing the selected modpack release", 0, 0));
  // Unchanged files stay where they are; only those the plan moves get a staged copy.
  std::map<std::string, fs::path> left_in_place;
  VANTOR_TRY_VOID(import_prepared_pack(release, staging, instance_id, selected_optional, cancel,
                                       progress,
                                       PackDownloadContext{.client = client,
                                                           .local_sources = std::move(local),
                                                           .left_in_place = &left_in_place,
                                                           .flush_staging = false}));
  VANTOR_TRY(auto staged_receipt, read_valid_receipt(staging, instance_id));
  if (!staged_receipt) return fail("Missing staged modpack receipt");
  ReceiptHints next = std::move(*staged_receipt);
  const fs::path staged_instance = launcher_state::instance_dir(staging, instance_id);

  std::set<std::string> disabled_keys;
  std::set<ProjectIdentity> disabled_projects;
  std::set<ProjectIdentity> changed_projects;
  UpdatePlan plan;
  for (const auto& [key, state] : installed) {
    if (!state.digest) continue;
    auto project = receipt_file_project(*state.entry);
    const auto managed = classify_content_path(key);
    if (!project && managed) {
      if (auto owner = ftb_owners.find(key); owner != ftb_owners.end())
        project = ProjectIdentity{managed->kind, owner->second};
    }
    if (state.located_key.ends_with(kDisabledSuffix) && managed) {
      disabled_keys.insert(key);
      if (project) disabled_projects.insert(*project);
    }
    if (*state.digest != receipt_digest(*state.entry)) {
      if (project) changed_projects.insert(*project);
      continue;
    }
    if (!is_user_data_path(key))
      plan[state.located_key] = PlanEntry{state.digest, std::nullopt, state.stamp};
  }
  for (const DisabledProject& p : receipt.disabled_projects)
    disabled_projects.insert(ProjectIdentity{p.kind, p.project});

  for (ReceiptFile& f : next.files) {
    const std::string key = strip_disabled_suffix(f.path);
    const auto project = receipt_file_project(f);
    if (project && changed_projects.contains(*project))
      return fail(fmt::format("A locally modified pack file conflicts with this release: {}", key));
    const auto managed = classify_content_path(key);
    const bool disabled =
        managed && (f.path.ends_with(kDisabledSuffix) || disabled_keys.contains(key) ||
                    (project && disabled_projects.contains(*project)));
    const std::string desired = game_key(key) + (disabled ? std::string(kDisabledSuffix) : "");
    const FileDigest digest = receipt_digest(f);
    // An installed key was located above; reading it again would only repeat that.
    auto locate = [&]() -> Result<LocatedPackFile> {
      if (auto known = installed.find(key); known != installed.end())
        return LocatedPackFile{
            known->second.located_key, known->second.digest, {}, known->second.stamp};
      return locate_pack_file(instance, key, flag);
    };
    VANTOR_TRY(LocatedPackFile located, locate());
    if (located.digest && !plan.contains(located.key)) {
      if (managed && (*located.digest != digest || located.key != desired))
        return fail(fmt::format("A locally changed file conflicts with this release: {}", key));
      f.path = located.key.substr(5);
      continue;
    }
    PlanEntry& entry = plan[desired];
    if (entry.expected == digest) {
      plan.erase(desired);
    } else {
      fs::path staged = staged_instance / "game" / f.path;
      if (auto kept = left_in_place.find(f.path); kept != left_in_place.end()) {
        // A file fetched ahead is this update's own; an installed one gets a private copy.
        if (kept->second.parent_path() == fetched_dir)
          staged = kept->second;
        else
          VANTOR_TRY_VOID(stage_kept_copy(kept->second, staged_instance, f.path, digest, flag));
      }
      entry.replacement = std::pair{staged, digest};
    }
    f.path = desired.substr(5);
  }

  // A disabled project this release leaves out is remembered, so that a later release that
  // brings it back installs it disabled again.
  {
    std::set<ProjectIdentity> released;
    for (const ReceiptFile& f : next.files)
      if (auto project = receipt_file_project(f)) released.insert(*project);
    next.disabled_projects.clear();
    for (const ProjectIdentity& p : disabled_projects)
      if (!released.contains(p))
        next.disabled_projects.push_back(DisabledProject{p.kind, p.project});
  }

  if (provider == InstanceProvider::Modrinth) {
    VANTOR_TRY(content_install::ContentIndex index,
               content_install::load_content_index(data_dir, instance_id));
    std::erase_if(index.entries, [&](const content_install::InstalledContent& e) {
      for (const ReceiptFile& f : receipt.files) {
        auto c = classify_content_path(f.path);
        if (c && c->kind == e.kind && c->file_name == e.filename &&
            ascii_lower(f.sha512) == ascii_lower(e.sha512))
          return true;
      }
      return false;
    });
    std::map<std::string, ReceiptFile> by_path;
    for (const ReceiptFile& f : next.files) by_path.emplace(f.path, f);
    content_install::ContentIndex added_index = build_import_content_index(by_path);
    for (auto& added : added_index.entries) {
      for (const auto& e : index.entries)
        if (e.kind == added.kind &&
            (e.project_id == added.project_id || e.filename == added.filename))
          return fail(fmt::format("Pack release conflicts with the separately installed project {}",
                                  added.project_id));
      index.entries.push_back(std::move(added));
    }
    VANTOR_TRY_VOID(content_install::validate_content_index(index));
    const fs::path live = instance / kContentIndexFileName;
    VANTOR_TRY(auto live_digest, hash_bounded_file(live, flag));
    if (live_digest || !index.entries.empty()) {
      VANTOR_TRY(std::string text, content_install::content_index_document(index));
      const fs::path written = update_dir.path() / kContentIndexFileName;
      VANTOR_TRY_VOID(write_staged(written, text));
      VANTOR_TRY(auto new_digest, hash_bounded_file(written, flag));
      plan[std::string(kContentIndexFileName)] =
          PlanEntry{live_digest, std::pair{written, *new_digest}};
    }
  }

  {
    const fs::path written = update_dir.path() / kPackReceiptFileName;
    records::JsonWriter w(records::JsonWriter::Layout::Pretty);
    write_receipt_hints(w, next);
    VANTOR_TRY_VOID(write_staged(written, w.take()));
    VANTOR_TRY(auto again, read_pack_receipt(data_dir, instance_id));
    if (!again || *again != receipt) return fail("The installed pack changed during preparation");
    VANTOR_TRY(auto live_digest, hash_bounded_file(instance / kPackReceiptFileName, flag));
    VANTOR_TRY(auto new_digest, hash_bounded_file(written, flag));
    plan[std::string(kPackReceiptFileName)] =
        PlanEntry{live_digest, std::pair{written, *new_digest}};
  }

  drop_unpublished(staging, plan);
  std::vector<JournalEntry> journal;
  Status published =
      publish_update_plan(plan, flag, instance, update_dir.path(), journal, progress);
  if (!published) {
    bool kept = false;
    ErrorChain error =
        roll_back_update(journal, update_dir.path(), std::move(published.error()), kept);
    if (kept)
      update_dir.keep();
    else
      content_install::remove_journaled_folder(update_dir.path());
    return fail(std::move(error));
  }
  content_install::remove_journaled_folder(update_dir.path());
  prime_instance_content_listing(data_dir, instance_id);
  return {};
}

Status run_modpack_update(const PreparedPack& release, const fs::path& data_dir,
                          uint64_t instance_id, const std::set<std::string>& selected_optional,
                          const SharedCancelFlag& cancel, const ProgressSink& progress,
                          const PackUpdateOptions& options) {
  const bool ftb = release.snapshot && release.snapshot->ftb_pack;
  VANTOR_TRY(ModpackClient client, create_modpack_client(false, ftb, options.test));
  VANTOR_TRY_VOID(recover_before_update(launcher_state::instance_dir(data_dir, instance_id)));
  VANTOR_TRY(auto link, read_pack_update_link(data_dir, instance_id));
  FtbOwners owners;
  if (link.provider == InstanceProvider::Ftb) {
    // Owners only sharpen the conflict checks; an update without them is still sound.
    auto fetched = options.ftb_owners ? options.ftb_owners(link.project_id, link.version_id, cancel)
                                      : ftb::fetch_ftb_version_files(
                                            link.project_id, link.version_id, cancel, options.test);
    if (fetched) owners = std::move(*fetched);
  }
  return apply_modpack_update(release, data_dir, instance_id, selected_optional, cancel, progress,
                              client, owners);
}

}  // namespace vantor::game::modpack
