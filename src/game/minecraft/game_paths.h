#pragma once

// Where every game file lies under the data directory and the instance directory, and the two
// checks that installation and verification share. Path helpers only compute; checks only read.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/error_chain.h"
#include "game/minecraft/version_records.h"

namespace vantor::game::minecraft {

// <data>/versions/<id>/client.jar; the id must be a plain path component.
Result<std::filesystem::path> client_jar_path(const std::filesystem::path& data_dir,
                                              std::string_view release_id);
// <instance>/natives/<sha1 in lower case>.
Result<std::filesystem::path> natives_dir(const std::filesystem::path& data_dir,
                                          uint64_t instance_id, std::string_view version_sha1);
// <assets>/indexes/<asset index id>.json.
Result<std::filesystem::path> asset_index_path(const std::filesystem::path& assets_dir,
                                               const Version& version);
// <data>/assets/objects/<first two characters>/<hash>, the hash as given.
Result<std::filesystem::path> asset_object_path(const std::filesystem::path& data_dir,
                                                std::string_view hash);
// <data>/assets/log_configs/<id>.
Result<std::filesystem::path> log_config_path(const std::filesystem::path& data_dir,
                                              const LoggingFile& file);
// Unchanged when absolute, else joined to the current directory.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// Exactly 40 characters 0-9, a-f, A-F, else "Invalid SHA-1: {}".
Status check_sha1_text(std::string_view text);

Result<std::string> path_to_utf8(const std::filesystem::path& path);
ErrorChain classpath_not_utf8();
ErrorChain native_filename_not_utf8();

// The file's SHA-1 must equal `expected` ("Missing file {}", "SHA-1 mismatch for {}").
Status verify_sha1_file(const std::filesystem::path& path, std::string_view expected);
// A regular file (not a link) of exactly `size` bytes; the content is not read.
Status check_installed_file(const std::filesystem::path& path, uint64_t size);
// The same for the entry `name` of the directory `dir`, open at `dir_fd`: one lookup in it.
Status check_installed_file_at(int dir_fd, const std::filesystem::path& dir,
                               const std::string& name, uint64_t size);
// "Cannot read {}" / "Invalid JSON in {}".
Result<AssetObjects> read_asset_index(const std::filesystem::path& path);

// Both paths canonical: `path` is `base` or lies below it, by whole components (so that
// "libraries-old" is not inside "libraries").
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);
// fs::canonical with the system's error.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Keeps the files of one folder of the data directory (libraries, versions, assets, instances)
// inside it: a link planted below the folder must not carry a write elsewhere, nor make a file
// elsewhere pass for an installed one. The folder itself may be a link (users move these
// folders to other disks). Directories already found inside are remembered.
class ContainedFolder {
 public:
  // Resolves the folder, creating it first when `create` is set.
  static Result<ContainedFolder> open(const std::filesystem::path& folder, bool create);
  // Before writing `target`: the nearest existing directory above it resolves inside.
  Status before_write(const std::filesystem::path& target);
  // An existing entry: the directory holding it resolves inside. (The entry itself is checked
  // by its caller without following a link.)
  Status holds(const std::filesystem::path& entry);

 private:
  ContainedFolder(std::filesystem::path folder, std::filesystem::path resolved)
      : folder_(std::move(folder)), resolved_(std::move(resolved)) {}
  Status check_dir(const std::filesystem::path& dir, const std::filesystem::path& entry);
  bool known_inside(const std::filesystem::path& dir);
  std::filesystem::path folder_;
  std::filesystem::path resolved_;
  std::unordered_set<std::string> inside_;  // native spellings
};

}  // namespace vantor::game::minecraft
