#pragma once

// Turns a prepared pack into a new instance: everything is staged inside `instances`, checked,
// then published by hard links into an instance directory the import created empty. A failure
// removes exactly what was published and is still unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_install/index.h"
#include "game/content_kind.h"
#include "game/download/http_client.h"
#include "game/modpack/import_lock.h"
#include "game/modpack/modpack_client.h"
#include "game/modpack/prepared_pack.h"
#include "game/transfers.h"
#include "platform/files.h"

namespace vantor::game::modpack {

inline constexpr std::string_view kCompanionBuildFileName = "norvale-instance.json";
inline constexpr size_t kImportCopyChunkBytes = 64 * 1024;
inline constexpr size_t kMaxImportContentEntries = content_install::kMaxContentIndexEntries;
// The content module reads no larger index, so a pack that needs one is refused.
inline constexpr std::string_view kImportContentIndexTooLarge =
    "Modpack content index exceeds 8 MiB";

struct ContentPath {
  std::string file_name;  // without ".disabled"
  ContentKind kind = ContentKind::Mod;
  bool enabled = true;
  friend bool operator==(const ContentPath&, const ContentPath&) = default;
};
std::optional<ContentPath> classify_content_path(std::string_view path);

content_install::ContentIndex build_import_content_index(
    const std::map<std::string, ReceiptFile>& files);

// (file name with any ".disabled", SHA-512, size) of one placed content file.
struct PlacedContentFile {
  std::string file_name;
  std::string sha512;
  uint64_t size = 0;
};

// What the content module does for a freshly imported instance; until it is wired in, the
// priming calls do nothing.
struct ImportContentHooks {
  std::function<void(const std::filesystem::path&, uint64_t, ContentKind, const std::vector<PlacedContentFile>&)>
      scan_installed_files;
  std::function<void(const std::filesystem::path&, uint64_t, ContentKind)> list_instance_content;
  std::function<void(const std::filesystem::path&,
                     const std::vector<std::pair<content_install::InstalledContent, uint64_t>>&)>
      record_entry_identities;
};
void set_import_content_hooks(ImportContentHooks hooks);
// Lets the content module list each kind of an instance whose files changed outside it.
void prime_instance_content_listing(const std::filesystem::path& data_dir, uint64_t instance_id);

// Fails unless the path is a directory that is not a link; creates it when missing.
Status ensure_real_directory(const std::filesystem::path& path);

// The rollback record of one import. Paths are relative to the instance directory.
class PublishGuard {
 public:
  PublishGuard(platform::UniqueFd instances_fd, std::string instance_name, platform::UniqueFd instance_fd);
  PublishGuard(const PublishGuard&) = delete;
  PublishGuard& operator=(const PublishGuard&) = delete;
  // Rolls back unless committed.
  ~PublishGuard();

  int instance_fd() const { return instance_fd_.get(); }
  bool created(std::string_view rel_dir) const;
  void record_created(std::string rel_dir) { created_.push_back(std::move(rel_dir)); }
  void record_published(std::string rel, std::string sha512, uint64_t size) {
    published_.push_back({std::move(rel), std::move(sha512), size});
  }
  void commit() { committed_ = true; }

 private:
  struct Published {
    std::string rel;
    std::string sha512;
    uint64_t size;
  };
  void rollback();
  platform::UniqueFd instances_fd_;
  std::string instance_name_;
  platform::UniqueFd instance_fd_;
  std::vector<Published> published_;
  std::vector<std::string> created_;
  bool committed_ = false;
};

// Links `staged_rel` under `staged_root_fd` to `dest_rel` in the instance directory, creating
// the missing ancestors; never overwrites.
Status publish_staged_file(PublishGuard& guard, int staged_root_fd, std::string_view staged_rel,
                           std::string_view dest_rel, std::string sha512, uint64_t size);

struct PackDownloadContext {
  ModpackClient client;
  LocalSources local_sources;
  // For an import into an update's staging area only: a local source whose recorded digests
  // pass stays where it is. The staged receipt lists the file, the staged instance lacks its
  // bytes, and its pack path and installed copy land here.
  std::map<std::string, std::filesystem::path>* left_in_place = nullptr;
  // False for an import into an update's staging area: nothing of it is live, and the update
  // flushes the staged files once, with its journal, before any of them is published.
  bool flush_staging = true;
};

Status import_prepared_pack(const PreparedPack& pack, const std::filesystem::path& data_dir,
                            uint64_t instance_id, const std::set<std::string>& selected_optional,
                            const SharedCancelFlag& cancel, const ProgressSink& progress,
                            const PackDownloadContext& context);

// Builds the modpack client for the pack and imports it. `test` is for tests and vantor-probe.
Status run_pack_import(const PreparedPack& pack, const std::filesystem::path& data_dir,
                       uint64_t instance_id, const std::set<std::string>& selected_optional,
                       const SharedCancelFlag& cancel, const ProgressSink& progress,
                       const download::HttpTestOptions& test = {});

// The provider the caller reports with a successful import.
launcher_state::InstanceProvider imported_pack_provider(const PreparedPack& pack);

}  // namespace vantor::game::modpack
