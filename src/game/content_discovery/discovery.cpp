/*
 * Finds the Modrinth project and version of installed files by their SHA-512.
 * collect_installed_identities takes the ids of managed, unmodified items straight from the
 * listing and passes the other enabled ones to discover_installed_content. That function holds the
 * cache lock from load to save, queues the hashes whose records call for a lookup and gives them
 * to identify_batch in groups. Unless the run is cancelled, the store is saved after the last
 * batch or after the one that failed. Results are read back from the store, so cached and fresh
 * answers pass the same size and kind test.
 */
#include "game/content_discovery/discovery.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "core/ascii.h"
#include "core/cancel_flag.h"
#include "game/content/listing.h"
#include "game/modrinth/api.h"
#include "game/modrinth/rules.h"

namespace vantor::game::content_discovery {

namespace {

std::optional<ContentKind> kind_of_project_type(std::string_view type) {
  return parse_content_kind(type);
}

// An identified record is final, whatever its `expires` says. A lookup that failed at second 1000
// expires at 1300: at 1200 it is repeated only with `retry_failed`, at 1300 in either case. A
// record for an unknown file ignores `retry_failed` and waits for its expiry.
bool should_ask(const Record* record, uint64_t now, bool retry_failed) {
  if (!record) return true;
  if (record->identity) return false;
  if (record->expires <= now) return true;
  return record->failed && retry_failed;
}

// A version's own file with the hash, when it is one the launcher would install as the kind.
std::optional<Identity> identity_from_answer(const modrinth::Version& version, const std::string& hash,
                                             const Store& store) {
  const modrinth::VersionFile* file = nullptr;
  // A version can hold several files, so the name, size and address must come from the one with
  // this hash.
  for (const auto& candidate : version.files) {
    auto sha512 = candidate.hashes.find("sha512");
    if (sha512 != candidate.hashes.end() && ascii_iequals(sha512->second, hash)) {
      file = &candidate;
      break;
    }
  }
  if (!file) return std::nullopt;
  // The project is absent when its type is not a known content kind; the hash then ends up as
  // unknown.
  auto project = store.projects.find(version.project_id);
  if (project == store.projects.end()) return std::nullopt;
  if (!modrinth::is_installable_file(*file)) return std::nullopt;
  // Lowered so that Example.JAR is judged like example.jar.
  std::string lower_name = ascii_lower(file->filename);
  if (lower_name.size() < 4 || !lower_name.ends_with(content_kind_extension(project->second.kind)))
    return std::nullopt;
  Identity identity;
  identity.project_id = version.project_id;
  identity.version_id = version.id;
  identity.title = project->second.title;
  identity.version_number = cut_to_chars(version.version_number, kMaxIdentityVersionChars);
  identity.date_published = cut_to_chars(version.date_published, kMaxIdentityDateChars);
  identity.kind = project->second.kind;
  // The caller's lower-case hash, equal to the record's key, rather than the spelling in the
  // answer.
  identity.sha512 = hash;
  identity.size = file->size;
  // A refused address becomes empty, but the identity is still kept.
  identity.download_url = keep_cdn_download_url(file->url);
  return identity;
}

// Asks about one batch and records every hash of it in the store.
Status identify_batch(modrinth::ModrinthClient& client, Store& store, const std::vector<std::string>& batch,
                      uint64_t now) {
  VANTOR_TRY(auto answer, modrinth::lookup_version_files(client, batch));
  std::vector<std::string> missing;
  // Keeps the request free of duplicates and later serves as the list of project ids the answer
  // may contain.
  std::set<std::string> missing_seen;
  for (const std::string& hash : batch) {
    auto found = answer.find(hash);
    if (found == answer.end()) continue;
    const modrinth::Version& version = found->second;
    // Checked before the ids are used as store keys or sent in the project request.
    if (!is_identity_id(version.id) || !is_identity_id(version.project_id))
      return fail("Invalid published content identity");
    if (!store.projects.contains(version.project_id) && missing_seen.insert(version.project_id).second)
      missing.push_back(version.project_id);
  }
  if (!missing.empty()) {
    VANTOR_TRY(auto projects, modrinth::fetch_projects_bulk(client, missing));
    std::set<std::string> returned;
    for (const auto& project : projects) returned.insert(project.id);
    // The answer must match the request both ways. Asked for A and B, an answer with A alone fails
    // here, and one with A, B and C fails in the next loop.
    for (const auto& id : missing)
      if (!returned.contains(id)) return fail("Missing requested project metadata");
    for (const auto& project : projects) {
      if (!missing_seen.contains(project.id)) return fail("Unexpected project/version identity");
      if (auto kind = kind_of_project_type(project.project_type))
        store.projects.insert_or_assign(project.id,
                                        ProjectInfo{cut_to_chars(project.title, kMaxIdentityTitleChars), *kind});
    }
  }
  // Outcomes are gathered first and stored in a second loop, so a cancellation between hashes
  // leaves no half-recorded batch.
  std::vector<std::pair<std::string, std::optional<Identity>>> outcomes;
  for (const std::string& hash : batch) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    auto found = answer.find(hash);
    outcomes.emplace_back(hash, found == answer.end() ? std::nullopt
                                                      : identity_from_answer(found->second, hash, store));
  }
  // Hashes without an answer get a record too, which keeps them from being asked about again for
  // 86400 seconds.
  for (auto& [hash, identity] : outcomes)
    store.records.insert_or_assign(hash, Record{std::move(identity), now, now + kUnknownLifetimeSeconds, false});
  return {};
}

}  // namespace

Result<std::map<std::string, Identity>> discover_installed_content(
    modrinth::ModrinthClient& client, const fs::path& data_dir, const std::vector<DiscoveryItem>& items,
    bool retry_failed) {
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (items.empty()) return std::map<std::string, Identity>();

  // Polled rather than waited for, because a blocking lock could not notice a cancellation while
  // another caller holds it.
  std::unique_lock held(identity_cache_lock(), std::try_to_lock);
  while (!held.owns_lock()) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    if (client.clock.sleep)
      client.clock.sleep(kIdentityLockRetry);
    else
      std::this_thread::sleep_for(kIdentityLockRetry);
    held.try_lock();
  }

  Store store = load_identity_cache(data_dir);
  // One time for the whole run, so records from late batches carry the starting second.
  const uint64_t now = unix_now();
  std::vector<std::string> queue;
  std::set<std::string> queued;
  for (const DiscoveryItem& item : items) {
    // One malformed hash fails the whole call before a request is made.
    if (!is_hex_text(item.sha512, 128)) return fail("Invalid discovery hash");
    std::string hash = ascii_lower(item.sha512);
    auto found = store.records.find(hash);
    // Copies of a file share a hash and are queued once. The insertion copies the hash, so it can
    // still be moved into the queue.
    if (should_ask(found == store.records.end() ? nullptr : &found->second, now, retry_failed) &&
        queued.insert(hash).second)
      queue.push_back(std::move(hash));
  }

  if (!queue.empty()) {
    for (size_t start = 0; start < queue.size(); start += kDiscoveryBatchSize) {
      VANTOR_TRY_VOID(check_cancelled(client.cancel));
      // With 250 hashes the batches are 0 to 99, 100 to 199 and 200 to 249; the minimum stops the
      // last one at the end of the queue.
      std::vector<std::string> batch(queue.begin() + static_cast<std::ptrdiff_t>(start),
                                     queue.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(queue.size(), start + kDiscoveryBatchSize)));
      auto done = identify_batch(client, store, batch, now);
      if (!done) {
        // Tested before the failure is recorded, so that a cancelled run does not mark its hashes
        // as failed.
        if (client.cancel && client.cancel->is_cancelled()) return fail_cancelled();
        // Earlier batches keep their answers, this one is marked failed for 300 seconds, and later
        // ones get no record and remain due.
        for (const auto& hash : batch)
          store.records.insert_or_assign(hash, Record{std::nullopt, now, now + kFailedLifetimeSeconds, true});
        save_identity_cache(data_dir, store);
        return fail(std::move(done.error()));
      }
    }
    save_identity_cache(data_dir, store);
  }

  return identities_for_items(store, items);
}

Result<InstalledIdentities> collect_installed_identities(modrinth::ModrinthClient& client,
                                                         const fs::path& data_dir, uint64_t instance_id) {
  InstalledIdentities out;
  std::vector<DiscoveryItem> queue;
  for (ContentKind kind : kAllContentKinds) {
    VANTOR_TRY(auto items, content::list_instance_content(data_dir, instance_id, kind));
    for (const content::ContentItem& item : items) {
      VANTOR_TRY_VOID(check_cancelled(client.cancel));
      // Disabled items and items without a hash are left out of both the identities and the
      // unidentified count.
      if (!item.enabled || item.sha512.empty()) continue;
      // A managed file that was modified no longer matches its recorded version, so it is looked
      // up by hash like an unmanaged one.
      if (item.managed && !item.modified) {
        if (item.project_id && item.version_id)
          out.identities.push_back(InstalledIdentity{*item.project_id, *item.version_id, true, kind});
        continue;
      }
      queue.push_back(DiscoveryItem{item.sha512, item.size, kind});
    }
  }
  VANTOR_TRY(auto found, discover_installed_content(client, data_dir, queue, false));
  for (const DiscoveryItem& item : queue) {
    auto hit = found.find(item.sha512);
    // Compared again because the map has one entry per hash: the same file listed under two kinds
    // would otherwise take the identity found for the other kind.
    if (hit != found.end() && hit->second.kind == item.kind && hit->second.size == item.size)
      out.identities.push_back(InstalledIdentity{hit->second.project_id, hit->second.version_id, false, item.kind});
    else
      ++out.unidentified;
  }
  return out;
}

}  // namespace vantor::game::content_discovery
