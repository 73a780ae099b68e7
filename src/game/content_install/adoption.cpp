/*
 * Gives index entries to files that already lie in an instance's content folder. The folder
 * listing is compared with a snapshot of the index, and files without a matching entry are looked
 * up by SHA-512 before the content lock is taken. Under the lock the index is compared with the
 * snapshot again and each file is hashed again before it gets an entry. All edits go to a copy in
 * memory that is saved once at the end, so an early return leaves the stored index as it was. The
 * hook slot is state of the whole process, guarded by its mutex.
 */
#include "game/content_install/adoption.h"

#include <mutex>
#include <set>

#include "core/ascii.h"
#include "game/content/listing.h"
#include "game/content_discovery/discovery.h"
#include "game/content_install/entry_matching.h"
#include "game/content_install/install_execute.h"
#include "game/content_install/install_journal.h"
#include "game/content_install/instance_gate.h"
#include "game/content_install/lock.h"
#include "game/content_install/storage.h"
#include "game/modpack/pack_receipt.h"

namespace vantor::game::content_install {

namespace {

using std::filesystem::path;

// A listed file without a matching entry. base_name is the active name while file keeps the name
// on disk, and sha512 and size are the values from the listing, which still_identified compares
// with the file later.
struct Candidate {
  path file;
  std::string base_name;
  std::string sha512;
  bool enabled = true;
  uint64_t size = 0;
};

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
AdoptionHook& hook_slot() {
  static AdoptionHook hook;
  return hook;
}

void run_hook() {
  AdoptionHook hook;
  {
    // The hook is copied under the mutex and called after its release, because a hook that itself
    // calls set_adoption_hook would otherwise lock the same mutex twice.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook();
}

Result<std::vector<Candidate>> find_candidates(modrinth::ModrinthClient& client,
                                               const path& data_dir, uint64_t instance_id,
                                               ContentKind kind, const ContentIndex& index) {
  VANTOR_TRY(auto listed, content::list_instance_content(data_dir, instance_id, kind));
  std::vector<Candidate> candidates;
  std::set<std::string> seen;
  for (const auto& item : listed) {
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    // Without a digest a file can be neither compared with its entry nor looked up.
    if (item.sha512.empty()) continue;
    std::string base = item.file_name;
    // Index entries hold the active name, so the suffix comes off before names are compared.
    if (base.ends_with(content::kDisabledSuffix))
      base.resize(base.size() - content::kDisabledSuffix.size());
    // validate_content_index refuses such a name, and one bad entry would make the save fail for
    // all the others.
    if (!check_content_filename(base, kind)) continue;
    // Both copies shorten to the same base name, and one entry can record only one enabled state,
    // so the whole call fails instead of picking a copy.
    if (!seen.insert(base).second)
      return fail(fmt::format("Enabled and disabled copies both exist for {}", base));
    const InstalledContent* entry = find_entry_by_filename(index, kind, base);
    // A file whose bytes differ from its entry becomes a candidate again. The enabled flag is not
    // compared, so switching a file on or off does not make it one.
    if (entry && entry->filename == base && ascii_iequals(entry->sha512, item.sha512)) continue;
    candidates.push_back(
        Candidate{item.path, std::move(base), item.sha512, item.enabled, item.size});
  }
  return candidates;
}

// Identities the modpack receipt gives for imported files enter the cache as permanent ones.
void record_receipt_identities(const path& data_dir, uint64_t instance_id, ContentKind kind,
                               const std::vector<Candidate>& candidates) {
  // A receipt that cannot be read only means fewer known identities; the adoption goes on without
  // it.
  auto receipt = modpack::read_imported_pack_identities(data_dir, instance_id);
  if (!receipt || receipt->empty()) return;
  std::vector<std::pair<InstalledContent, uint64_t>> known;
  for (const auto& candidate : candidates)
    if (auto match =
            match_local_file_to_record(kind, *receipt,
                                       LocalContentFile{candidate.base_name, candidate.sha512,
                                                        candidate.enabled, candidate.size}))
      known.push_back(std::move(*match));
  if (!known.empty()) record_entry_identities(data_dir, known);
}

// Compares the schema and every entry by value, order included. It runs once after the lock is
// taken and once more right before the save.
Status check_unchanged(const path& storage, const ContentIndex& snapshot) {
  VANTOR_TRY(ContentIndex current, read_content_index(storage));
  if (!(current == snapshot)) return fail(std::string(kIndexChangedDuringIdentification));
  return {};
}

// Whether the candidate's file still holds the identified bytes; errors end the call.
Result<bool> still_identified(const Candidate& candidate) {
  // The cheap checks come first, so a missing file or one of another size is ruled out without
  // being hashed.
  VANTOR_TRY(bool exists, regular_file_exists(candidate.file));
  if (!exists) return false;
  // The overload with an error code returns the failure instead of throwing it.
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(candidate.file, ec);
  if (ec) return fail_os(ec.value());
  if (size != candidate.size) return false;
  VANTOR_TRY(std::string sha512, hash_managed_file(candidate.file));
  return ascii_iequals(sha512, candidate.sha512);
}

}  // namespace

void set_adoption_hook(AdoptionHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

Result<size_t> adopt_identified_content(modrinth::ModrinthClient& client, const path& data_dir,
                                        uint64_t instance_id, ContentKind kind, bool retry_failed) {
  VANTOR_TRY(bool companion, check_instance_provider(data_dir, instance_id));
  VANTOR_TRY_VOID(check_companion_kind(companion, kind));
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  VANTOR_TRY(std::optional<path> storage, locate_content_storage(data_dir, instance_id, false));
  if (!storage) return 0;
  VANTOR_TRY(const ContentIndex snapshot, read_content_index(*storage));
  VANTOR_TRY(std::vector<Candidate> candidates,
             find_candidates(client, data_dir, instance_id, kind, snapshot));
  if (candidates.empty()) return 0;
  // This has to precede the lookup for the receipt's identities to be in the cache by then.
  record_receipt_identities(data_dir, instance_id, kind, candidates);

  std::vector<content_discovery::DiscoveryItem> items;
  items.reserve(candidates.size());
  for (const auto& candidate : candidates)
    items.push_back(content_discovery::DiscoveryItem{candidate.sha512, candidate.size, kind});
  VANTOR_TRY(auto identities,
             content_discovery::discover_installed_content(client, data_dir, items, retry_failed));
  if (identities.empty()) return 0;
  run_hook();

  // Taken only after the lookup, so the lock is not held during it. The index may have changed in
  // the meantime, which is why the snapshot is checked next.
  VANTOR_TRY(ContentLock lock, ContentLock::acquire(*storage, ContentLockForm::Adoption));
  VANTOR_TRY_VOID(check_unchanged(*storage, snapshot));
  // Edits go to this copy; the snapshot must stay as read for the second comparison before the
  // save.
  ContentIndex index = snapshot;
  size_t adopted = 0;
  for (const auto& candidate : candidates) {
    auto found = identities.find(candidate.sha512);
    if (found == identities.end()) continue;
    const content_discovery::Identity& identity = found->second;
    // The cache allows longer ids than the index; such a file stays unmanaged.
    if (!check_managed_id(identity.project_id) || !check_managed_id(identity.version_id)) continue;
    // A project has one entry per kind. If a.jar and b.jar both identify as the same project,
    // a.jar is adopted first and b.jar is then passed over, because the owner's file is found. An
    // owner whose file is not found gives up its entry to the candidate.
    if (const InstalledContent* owner = find_entry_by_project(index, kind, identity.project_id);
        owner && owner->filename != candidate.base_name) {
      VANTOR_TRY(auto located, locate_managed_file(*storage, *owner));
      if (located) continue;
    }
    // A full index still accepts a candidate that replaces an entry: 4096 entries less the one
    // erased below, plus the new one, is 4096 again.
    if (index.entries.size() >= kMaxContentIndexEntries &&
        !index_has_filename(index, kind, candidate.base_name) &&
        !index_has_project(index, kind, identity.project_id))
      continue;
    VANTOR_TRY_VOID(check_cancelled(client.cancel));
    VANTOR_TRY(bool unchanged, still_identified(candidate));
    if (!unchanged) continue;
    // This can remove two entries, the one that held this file name and the one that held this
    // project under another name. Leaving either would break the uniqueness rules of
    // validate_content_index.
    std::erase_if(index.entries, [&](const InstalledContent& e) {
      return e.kind == kind &&
             (e.filename == candidate.base_name || e.project_id == identity.project_id);
    });
    InstalledContent entry;
    entry.kind = kind;
    entry.filename = candidate.base_name;
    entry.project_id = identity.project_id;
    entry.version_id = identity.version_id;
    entry.title = identity.title;
    entry.version_number = identity.version_number;
    entry.sha512 = candidate.sha512;
    entry.enabled = candidate.enabled;
    entry.date_published = identity.date_published;
    entry.download_url = identity.download_url;
    index.entries.push_back(std::move(entry));
    ++adopted;
  }
  // The last point where a cancellation still leaves the stored index untouched.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (adopted == 0) return 0;
  VANTOR_TRY_VOID(check_unchanged(*storage, snapshot));
  VANTOR_TRY_VOID(validate_content_index(index));
  VANTOR_TRY_VOID(save_content_index(*storage, index));
  return adopted;
}

}  // namespace vantor::game::content_install
