#pragma once

// Path and file rules of an in-place pack update: where an installed pack file is, what it
// holds now, and which files belong to the player rather than to the pack.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/content_kind.h"
#include "game/modpack/records.h"
#include "game/reserved_names.h"

namespace vantor::game::modpack {

using game::kPackUpdateDirPrefix;
inline constexpr uint64_t kMaxBoundedPackFileBytes = 2147483648ull;
inline constexpr std::string_view kDisabledSuffix = ".disabled";

struct FileDigest {
  std::string sha512;  // lower-case hex
  uint64_t size = 0;
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Digests by their index names ("sha1", "sha256", "sha512"), lower-case hex.
using NamedDigests = std::map<std::string, std::string>;

// What the inode of a file says about it. Equal stamps of one path, the first taken while the
// file's last change lay a clock tick behind, mean that nothing replaced, truncated or wrote the
// file in between: every write moves the change time forward, and nothing can set it back.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct LocatedPackFile {
  std::string key;                   // "game/<path>" or "game/<path>.disabled"
  std::optional<FileDigest> digest;  // none: no copy
  // The digests asked for besides the SHA-512 of `digest`, from the same read of the copy.
  NamedDigests also;
  // The copy as it was hashed, when a later write is sure to change it (see FileStamp); none
  // when the copy changed too recently to tell.
  std::optional<FileStamp> stamp = std::nullopt;
  friend bool operator==(const LocatedPackFile&, const LocatedPackFile&) = default;
};

struct ProjectIdentity {
  ContentKind kind = ContentKind::Mod;
  std::string project;
  friend auto operator<=>(const ProjectIdentity&, const ProjectIdentity&) = default;
};

// root joined with rel after every parent of rel was found to be a real directory (a link there
// would lead the write elsewhere). Missing parents are created when asked; those created are
// appended to `created`, outermost first, so a rollback can remove them again.
Result<std::filesystem::path> join_pack_path(const std::filesystem::path& root,
                                             std::string_view rel, bool create_parents,
                                             std::vector<std::filesystem::path>* created = nullptr);
// None when nothing is at the path. `also` names digests ("sha1", "sha256") to take in the
// same read into `named`. `stamp` gets the file's stamp from before the read, when a later
// write is sure to change it, and is reset otherwise.
Result<std::optional<FileDigest>> hash_bounded_file(const std::filesystem::path& path,
                                                    const CancelFlag& cancel,
                                                    const std::set<std::string>& also = {},
                                                    NamedDigests* named = nullptr,
                                                    std::optional<FileStamp>* stamp = nullptr);
// The stamp of the regular file at `path` (links not followed); none when none is there.
std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path);
Result<LocatedPackFile> locate_pack_file(const std::filesystem::path& instance_dir,
                                         std::string_view pack_path, const CancelFlag& cancel,
                                         const std::set<std::string>& also = {});
std::string strip_disabled_suffix(std::string_view pack_path);
std::optional<ProjectIdentity> receipt_file_project(const ReceiptFile& file);
bool is_user_data_path(std::string_view pack_path);

}  // namespace vantor::game::modpack
