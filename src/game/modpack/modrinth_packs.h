#pragma once

// Modrinth modpacks for the modpack pages: one search page, one pack's presentation and
// releases, and the verified download and validation of one release's pack archive. The API
// requests take the Modrinth request path (spacing, rate limits, retries, cache); the archive
// comes from the CDN through the modpack client.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/records.h"
#include "game/transfers.h"
#include "launcher_state/store/pack_records.h"

namespace vantor::game::modpack {

using PackDetails = launcher_state::PackDetails;
using PackGalleryImage = launcher_state::PackGalleryImage;

inline constexpr std::string_view kModrinthApiBase = "https://api.modrinth.com/v2";
inline constexpr size_t kMaxPackSearchTextBytes = 256;
inline constexpr uint32_t kPackSearchPageSize = 20;
inline constexpr std::string_view kMrpackTempPrefix = "vantor-mrpack-";
// The copies lie in the shared temporary folder, where only their owner may look inside.
inline constexpr unsigned kMrpackTempDirMode = 0700;
inline constexpr std::string_view kMrpackFileName = "pack.mrpack";

bool is_mrpack_file_name(const RemoteFile& file);

// The bytes of one API document below the base, read within the Modrinth path's limit.
Result<std::string> fetch_modrinth_pack_bytes(std::string_view relative_path, const SharedCancelFlag& cancel,
                                              const download::HttpTestOptions& test = {});

template <class T>
Result<T> fetch_modrinth_pack_json(std::string_view relative_path, const SharedCancelFlag& cancel,
                                   const download::HttpTestOptions& test = {}) {
  VANTOR_TRY(std::string bytes, fetch_modrinth_pack_bytes(relative_path, cancel, test));
  return add_error_context(records::read_json_document<T>(bytes), "Read Modrinth modpack metadata");
}

// application/x-www-form-urlencoded form of one value.
std::string form_encode(std::string_view text);

Result<PackSearchPage> search_modrinth_modpacks(std::string_view text, uint32_t offset,
                                                const SharedCancelFlag& cancel,
                                                const download::HttpTestOptions& test = {});
Result<PackDetails> read_modrinth_modpack_metadata(std::string_view project_id, const SharedCancelFlag& cancel,
                                                   const download::HttpTestOptions& test = {});
Result<PreparedPack> prepare_modrinth_pack_release(std::string_view project_id, std::string_view version_id,
                                                   const SharedCancelFlag& cancel, const ProgressSink& progress,
                                                   const download::HttpTestOptions& test = {});

}  // namespace vantor::game::modpack
