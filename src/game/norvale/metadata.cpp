#include "game/norvale/metadata.h"

#include "platform/file_metadata.h"
#include "platform/files.h"
#include "records/json_publish.h"

namespace vantor::game::norvale {

namespace fs = std::filesystem;

Status publish_metadata_bytes(const fs::path& target, std::string_view bytes) {
  if (target.empty() || !target.has_filename() || target == target.root_path())
    return fail(std::string(kMissingParentDirectory));
  // What a publish killed before its rename left; a running one holds its temporary's lock.
  platform::remove_stale_temporaries(target.parent_path(), kMetadataTempPrefix,
                                     platform::TempKind::File);
  records::PublishOptions options;
  options.flush = true;
  return platform::placed(records::publish_json(target, bytes, kMetadataTempPrefix, options));
}

Result<std::string> read_metadata_bytes(const fs::path& path) {
  VANTOR_TRY(const platform::PathMetadata own, platform::query_metadata_nofollow(path));
  if (own.kind == platform::PathKind::Directory || own.kind == platform::PathKind::SymbolicLink)
    return fail(fmt::format("Expected a regular file: {}", path.native()));
  // The open refuses a link that appeared since, and anything but a regular file.
  VANTOR_TRY(platform::CappedRead read, platform::read_file_capped(path, kMaxMetadataBytes));
  if (read.too_large) return fail(std::string(kMetadataTooLarge));
  return std::move(read.bytes);
}

}  // namespace vantor::game::norvale
